#include "mounttools_mountstate.h"

#include "hostaddress.h"
#include "mounttable.h"
#include "mounttools_routes.h"
#include "networkinterfaces.h"
#include "processrunner.h"
#include "processscan.h"
#include "servicelog.h"
#include "urlencoding.h"
#include "visibletext.h"

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

std::function<void(const QString&, const QString&)>& ScriptNotification() {
    static std::function<void(const QString&, const QString&)> Notify;
    return Notify;
}

std::function<bool()>& NetworkActiveProbe() {
    static std::function<bool()> Probe;
    return Probe;
}

std::function<bool(const TNetworkShare&)>& SSHSessionProbe() {
    static std::function<bool(const TNetworkShare&)> Probe;
    return Probe;
}

QString LoginText(const TNetworkShare& Share) {
    return Share.Password.isEmpty() ? QStringLiteral("Login with SSH Keys")
                                    : QStringLiteral("Login with Password");
}

QString TypeNameOf(TNetworkShareType Type) {
    // The kind's identifier without its "st".
    return ShareTypeToStr(Type).mid(2);
}

bool IsTimeMachineVolume(const QString& MountPoint) {
    return MountPoint.contains(QLatin1String("/volumes/.timemachine"), Qt::CaseInsensitive) ||
           MountPoint.contains(QLatin1String("/volumes/com.apple.timemachine"), Qt::CaseInsensitive);
}

QString SSHSessionBlock(const TNetworkShare& Share) {
    return QStringLiteral(" -> Server     : ") + Share.URL + QStringLiteral(" (SSH)\n") +
           QStringLiteral("    Port       : ") + QString::number(Share.Port) + QLatin1Char('\n') +
           QStringLiteral("    Path       : N/A\n") + QStringLiteral("    User       : ") + Share.Username +
           QLatin1Char('\n') + QStringLiteral("    Mountpoint : N/A\n") +
           QStringLiteral("    Mount Type : SSH (") + LoginText(Share) + QStringLiteral(")\n") +
           QStringLiteral("    In list    : Yes\n") + QLatin1Char('\n');
}

// Path is the share's remote path, or that with one "/" added. SMB names its shares without
// regard to case (GVfs shows them in lower case, a cifs mount as they were typed): for SMB the
// first element of the path, the share's name, may differ in case; what lies below it may not.
bool SharePathMatches(const QString& StoredPath, const QString& Path, bool ShareNameInAnyCase) {
    const QString RemotePath = RemotePathOnServer(StoredPath);
    QStringView Seen(Path);
    if (Seen.size() == RemotePath.size() + 1 && Seen.endsWith(QLatin1Char('/')))
        Seen.chop(1);
    if (!ShareNameInAnyCase)
        return Seen == RemotePath;
    const QStringView Wanted(RemotePath);
    const auto NameEnd = [](QStringView Text) {
        const qsizetype Slash = Text.indexOf(QLatin1Char('/'), 1);
        return Slash < 0 ? Text.size() : Slash;
    };
    return Seen.left(NameEnd(Seen)).compare(Wanted.left(NameEnd(Wanted)), Qt::CaseInsensitive) == 0 &&
           Seen.mid(NameEnd(Seen)) == Wanted.mid(NameEnd(Wanted));
}

int MatchingShare(const TNetworkShares& Shares, const TMountSource& Source, TNetworkShareType Kind) {
    const bool CompareUser = Kind != stNFS && Kind != stWebDav;
    // Server names of SMB are not told apart by case either.
    const Qt::CaseSensitivity ServerCase = Kind == stSMB ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int I = 0; I < Shares.size(); ++I) {
        const TNetworkShare& Share = Shares[I];
        if (Share.isEnabledInMenu && Share.ShareType == Kind &&
            BareHost(Share.URL).compare(Source.Server, ServerCase) == 0 &&
            SharePathMatches(Share.RemotePath, Source.Path, Kind == stSMB) &&
            (!CompareUser || Share.Username == Source.User))
            return I;
    }
    return -1;
}

// Processes is read at the first share that needs it, and serves the shares after it.
bool SSHSessionRunningIn(std::optional<QList<TProcessInfo>>& Processes, const TNetworkShare& Share) {
    if (SSHSessionProbe())
        return SSHSessionProbe()(Share);
    if (!Processes)
        Processes = ListProcessesOfUser(::getuid());
    return !SSHSessionProcesses(*Processes, Share).isEmpty();
}

constexpr int DefaultScriptTimeLimitMs = 10 * 60 * 1000;
int ScriptTimeLimitMs = DefaultScriptTimeLimitMs;

QString DurationText(int Ms) {
    if (Ms % 60000 == 0)
        return QString::number(Ms / 60000) + QStringLiteral(" minutes");
    if (Ms % 1000 == 0)
        return QString::number(Ms / 1000) + QStringLiteral(" seconds");
    return QString::number(Ms) + QStringLiteral(" ms");
}

void RunScript(const TNetworkShare& Share) {
    TProcessRequest Request;
    Request.Program = QStringLiteral("/bin/sh");
    // The path is the script, never an option of the shell.
    Request.Arguments = {QStringLiteral("--"), Share.AutoRunScript};
    Request.TimeoutMs = ScriptTimeLimitMs;
    // The user's script runs as the user would run it, in the user's own language.
    Request.UserEnvironment = true;
    const TProcessResult Result = RunProcess(Request);
    // The refresh waits for the script, so a script that never ends is stopped; the user is told.
    if (Result.TimedOut)
        AddToLog(QStringLiteral("AutoRunScript for ") + Share.MenuName + QStringLiteral(" (") +
                     Share.AutoRunScript + QStringLiteral(") was stopped: still running after ") +
                     DurationText(Request.TimeoutMs),
                 true);
}

} // namespace

TMountSource SplitMountSource(const QString& FromName) {
    TMountSource Source;
    QString Rest = FromName;
    const qsizetype Slashes = Rest.indexOf(QLatin1String("//"));
    if (Slashes >= 0)
        Rest = Rest.mid(Slashes + 2);
    const qsizetype At = Rest.indexOf(QLatin1Char('@'));
    if (At >= 0) {
        Source.User = Rest.left(At).remove(QLatin1Char(':'));
        Rest = Rest.mid(At + 1);
    }
    const qsizetype Slash = Rest.indexOf(QLatin1Char('/'));
    if (Slash >= 0) {
        Source.Path = URLDecode(Rest.mid(Slash));
        Rest = Rest.left(Slash);
    } else {
        Source.Path = QStringLiteral("/");
    }
    // An IPv6 literal stands in brackets, and the port follows the closing one.
    const qsizetype HostEnd = Rest.startsWith(QLatin1Char('[')) ? Rest.indexOf(QLatin1Char(']')) + 1 : 0;
    const qsizetype Colon = Rest.indexOf(QLatin1Char(':'), HostEnd);
    if (Colon >= 0) {
        Source.Port = Rest.mid(Colon + 1);
        Rest = Rest.left(Colon);
    }
    Source.Server = BareHost(Rest);
    return Source;
}

TNetworkShareType ShareTypeOfFSType(const QString& FSTypeName) {
    if (FSTypeName == QLatin1String("smbfs"))
        return stSMB;
    if (FSTypeName == QLatin1String("ftp"))
        return stFTP;
    if (FSTypeName == QLatin1String("nfs"))
        return stNFS;
    if (FSTypeName == QLatin1String("afpfs"))
        return stAFP;
    if (FSTypeName == QLatin1String("webdav"))
        return stWebDav;
    if (FSTypeName == QLatin1String("osxfuse") || FSTypeName == QLatin1String("sshfs"))
        return stSSHFS;
    return stUndefined;
}

bool IsListedVolume(const TMountEntry& Entry) {
    return !(Entry.Flags & mfLocal) && !Entry.FromName.startsWith(QLatin1String("map ")) &&
           !IsTimeMachineVolume(Entry.MountPoint);
}

QString RefreshMountStates(TNetworkShares& Shares, TMountTable* Read) {
    for (TNetworkShare& Share : Shares) {
        Share.WasMounted = Share.IsMounted;
        Share.IsMounted = false;
    }
    const TMountTable Table = ReadMountTable();
    if (Read)
        *Read = Table;

    // One look at the user's processes serves every SSH share. The second look a second later
    // that IsSSHSessionActive takes is for a session being opened, which the terminal route
    // already waits for; taken here for each share without a session, it held the main thread a
    // second per share at every refresh (minutes before the status-bar icon with many shares).
    std::optional<QList<TProcessInfo>> Processes;
    QString SSHPart;
    for (TNetworkShare& Share : Shares) {
        if (!Share.isEnabledInMenu || Share.ShareType != stSSH)
            continue;
        Share.IsMounted = SSHSessionRunningIn(Processes, Share);
        if (Share.IsMounted)
            SSHPart += SSHSessionBlock(Share);
    }

    QString NetworkPart;
    for (const TMountEntry& Entry : Table) {
        if (!IsListedVolume(Entry))
            continue;
        const TMountSource Source = SplitMountSource(Entry.FromName);
        const QString FSType =
            Entry.FromName.startsWith(QLatin1String("ftp://")) ? QStringLiteral("ftp") : Entry.FSTypeName;
        const TNetworkShareType Kind = ShareTypeOfFSType(FSType);

        // Any user may mount a FUSE file system and name its source and its folder as they like,
        // line breaks included (in the path also percent-encoded): each value from the table is
        // escaped, so that it stays on its own line of the block.
        if (!NetworkPart.isEmpty())
            NetworkPart += QStringLiteral("\n\n");
        NetworkPart +=
            QStringLiteral(" -> Server     : ") + EscapedText(Source.Server) + QStringLiteral(" (") +
            EscapedText(Entry.FromName) + QStringLiteral(")\n") + QStringLiteral("    Port       : ") +
            (Source.Port.isEmpty() ? QStringLiteral("(default)") : EscapedText(Source.Port)) +
            QLatin1Char('\n') + QStringLiteral("    Path       : ") + EscapedText(Source.Path) +
            QLatin1Char('\n') + QStringLiteral("    User       : ") +
            (Source.User.isEmpty() ? QStringLiteral("(guest)") : EscapedText(Source.User)) +
            QLatin1Char('\n') + QStringLiteral("    Mountpoint : ") + EscapedText(Entry.MountPoint) +
            QLatin1Char('\n') + QStringLiteral("    Mount Type : ") + TypeNameOf(Kind) +
            QStringLiteral(" (") + EscapedText(FSType) + QStringLiteral(" - ") +
            QString::number(Entry.Flags) + QLatin1Char(')');

        // Another user's mount is listed as the system's, but it is not one of this user's shares,
        // however it names its source.
        if (Kind == stUndefined || Entry.OfAnotherUser)
            continue;
        const int Index = MatchingShare(Shares, Source, Kind);
        if (Index < 0)
            continue;
        TNetworkShare& Share = Shares[Index];
        Share.IsMounted = true;
        Share.MountPoint = Entry.MountPoint;
        Share.AutoMountOnAppearAttempts = 0;
        if (Share.ShareType == stSSHFS)
            NetworkPart += QStringLiteral(" (") + LoginText(Share) + QLatin1Char(')');
        NetworkPart += QStringLiteral("\n    In list    : Yes");
    }

    QString Report = SSHPart + NetworkPart;

    // The scripts let events run while they run, and those may change the list or refresh it
    // again: what is to run is settled first, from copies.
    TNetworkShares Scripts;
    for (const TNetworkShare& Share : Shares)
        if (Share.IsMounted && !Share.WasMounted && Share.AutoRunThisScript && !Share.AutoRunScript.isEmpty())
            Scripts.append(Share);
    for (const TNetworkShare& Share : std::as_const(Scripts)) {
        RunScript(Share);
        const QString Text = QStringLiteral("AutoRunScript executed for ") + Share.MenuName;
        if (ScriptNotification())
            ScriptNotification()(QStringLiteral("Drovana"), Text);
    }

    if (Report.isEmpty())
        Report = QStringLiteral("No mounted volumes found.");
    return Report;
}

bool IsSSHSessionRunning(const TNetworkShare& Share) {
    std::optional<QList<TProcessInfo>> Processes;
    return SSHSessionRunningIn(Processes, Share);
}

bool IsNetworkActive() {
    if (NetworkActiveProbe())
        return NetworkActiveProbe()();
    return IsAnyNetworkInterfaceActive();
}

void SetNetworkActiveProbe(std::function<bool()> Probe) {
    NetworkActiveProbe() = std::move(Probe);
}

QString UnmountErrorText(int Error, const QString& MountPoint) {
    switch (Error) {
    case 0:
        return QString();
    case EPERM:
        return QStringLiteral("Error - Unmount Operation not permitted on ") + MountPoint;
    case ENOENT:
        return QStringLiteral("Error - No such file or directory (") + MountPoint + QLatin1Char(')');
    case ENOMEM:
        return QStringLiteral("Error - Out of memory");
    case EFAULT:
        return QStringLiteral("Error - Bad address");
    case EBUSY:
        return QStringLiteral("Error - Device or resource busy (") + MountPoint + QLatin1Char(')');
    case EINVAL:
        return QStringLiteral("Error - Invalid argument");
    case ENAMETOOLONG:
        return QStringLiteral("Error - File name too long (") + MountPoint + QLatin1Char(')');
    case ETIMEDOUT:
        return QStringLiteral("Error - The server did not answer in time (") + MountPoint + QLatin1Char(')');
    case ECANCELED:
        return QStringLiteral("Error - Unmounting was stopped (") + MountPoint + QLatin1Char(')');
    default:
        return QStringLiteral("Error - Unknow error while attempting unmounting ") + MountPoint;
    }
}

QString UnmountVolume(const QString& MountPoint) {
    return UnmountErrorText(UnmountFileSystem(MountPoint), MountPoint);
}

QString ForceUnmountVolume(const QString& MountPoint) {
    return UnmountErrorText(ForceUnmountFileSystem(MountPoint), MountPoint);
}

void SetScriptNotification(std::function<void(const QString&, const QString&)> Notify) {
    ScriptNotification() = std::move(Notify);
}

void SetScriptTimeLimit(int TimeLimitMs) {
    ScriptTimeLimitMs = TimeLimitMs > 0 ? TimeLimitMs : DefaultScriptTimeLimitMs;
}

void SetSSHSessionProbe(std::function<bool(const TNetworkShare&)> Probe) {
    SSHSessionProbe() = std::move(Probe);
}
