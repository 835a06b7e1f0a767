#include "mounttools_routes.h"

#include "backgroundwait.h"
#include "commandlinemount.h"
#include "mounttable.h"
#include "mounttools_mountstate.h"
#include "processrunner.h"
#include "servicelog.h"
#include "shellquote.h"
#include "sshtools.h"
#include "terminal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {

constexpr int SessionRecheckDelayMs = 1000;
constexpr int SSHFSTimeoutMs = 60000;
constexpr int SessionPollMs = 100;
constexpr int SessionEndTimeoutMs = 5000;

int& TerminalStartTimeoutMs() {
    static int Timeout = 15000;
    return Timeout;
}

// Shown in the terminal before the session starts; after the session the window keeps a shell of
// its own, as a terminal window does, with the password gone from its environment.
const QString SessionScript = QStringLiteral(
    "clear; printf '%s\\n\\n' \"$1\"; shift; \"$@\"; unset SSHPASS; exec \"${SHELL:-/bin/sh}\"");

QString ExpandHome(const QString& Path) {
    if (Path == QLatin1String("~"))
        return QDir::homePath();
    if (Path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + Path.mid(1);
    return Path;
}

bool IsUsableFolderPath(const QString& Path) {
    const QString Trimmed = TrimControlCharacters(Path);
    return !Trimmed.isEmpty() && Trimmed != QLatin1String("/");
}

bool FolderExists(const QString& Path) {
    return QFileInfo(Path).isDir();
}

// Whether a volume that the mount-state report lists is mounted at Folder (in any case of its
// letters, as the report's readers compare).
bool IsListedMountPoint(const TMountTable& Mounted, const QString& Folder) {
    return std::any_of(Mounted.begin(), Mounted.end(), [&Folder](const TMountEntry& Entry) {
        return IsListedVolume(Entry) && Entry.MountPoint.compare(Folder, Qt::CaseInsensitive) == 0;
    });
}

// A full refresh of the mount states, with all its effects on the list, as a route makes before it
// chooses a made folder; the table it read, for that choice.
TMountTable RefreshedMountTable(TNetworkShares& Shares) {
    TMountTable Table;
    RefreshMountStates(Shares, &Table);
    return Table;
}

// The folders made here to mount into, as given and as the kernel names them (links resolved): the
// only ones that are removed again once their volume is unmounted.
QSet<QString>& MadeFolders() {
    static QSet<QString> Folders;
    return Folders;
}

bool MakeMountFolder(const QString& Folder, bool WithParents) {
    const bool Made = WithParents ? QDir().mkpath(Folder) : QDir().mkdir(Folder);
    if (Made) {
        MadeFolders().insert(QDir::cleanPath(Folder));
        const QString Canonical = QFileInfo(Folder).canonicalFilePath();
        if (!Canonical.isEmpty())
            MadeFolders().insert(Canonical);
    }
    return Made;
}

// A mount hides what its folder holds for as long as it stays (a user's documents, the keys in
// ~/.ssh), so only an empty folder is mounted over; one that cannot be read may hold anything.
// True, with the user told why, when Folder is refused.
bool RefuseFolderWithContent(const QString& Folder) {
    QString Reason;
    DIR* Dir = ::opendir(QFile::encodeName(Folder).constData());
    if (!Dir) {
        Reason = QStringLiteral("The mount folder \"%1\" cannot be read: a mount there could hide what it "
                                "holds.");
    } else {
        errno = 0;
        bool Empty = true;
        while (const dirent* Entry = ::readdir(Dir)) {
            if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0) {
                Empty = false;
                break;
            }
        }
        if (errno != 0)
            Empty = false;
        ::closedir(Dir);
        if (!Empty)
            Reason = QStringLiteral("The mount folder \"%1\" is not empty: a mount there would hide what it "
                                    "holds.");
    }
    if (Reason.isEmpty())
        return false;
    Reason = Reason.arg(QDir::cleanPath(Folder));
    AddToLog(QStringLiteral("Error - ") + Reason, true);
    TellUser(QStringLiteral("Mount refused"), Reason);
    return true;
}

// Only a folder made for a mount that failed goes again, and only while empty.
void RemoveFolderOfFailedMount(const QString& Folder, bool Created) {
    if (Created && QDir().rmdir(Folder))
        ForgetMadeMountFolder(Folder);
}

void SetReason(QString* Reason, const QString& Text) {
    if (Reason)
        *Reason = Text;
}

// PrepareMountPoint, telling also whether it made the folder now.
QString PrepareMountFolder(TNetworkShare& Share, const TMountTable& Mounted, bool& Created) {
    Created = false;
    if (Share.UseVolumes)
        return QString();
    if (!IsUsableFolderPath(Share.CustomMountPath))
        return QString();

    if (Share.CustomIsMountPoint) {
        if (Share.CustomMountPath.endsWith(QLatin1Char('/')))
            Share.CustomMountPath.chop(1);
        const QString Folder = ExpandHome(Share.CustomMountPath);
        // A folder relative to wherever this program was started from is nobody's mount point.
        if (!Folder.startsWith(QLatin1Char('/')))
            return QString();
        if (!FolderExists(Folder))
            Created = MakeMountFolder(Folder, false);
        if (!FolderExists(Folder) || (!Created && RefuseFolderWithContent(Folder)))
            return QString();
        return Folder;
    }

    QString Base = ExpandHome(Share.CustomMountPath);
    if (!Base.startsWith(QLatin1Char('/')))
        Base = QDir::homePath() + QLatin1Char('/') + Base;
    if (!Base.endsWith(QLatin1Char('/')))
        Base += QLatin1Char('/');
    QString Name = Share.RemotePath == QLatin1String("/") ? QString() : Share.RemotePath;
    if (Name.endsWith(QLatin1Char('/')))
        Name.chop(1);
    if (Name.isEmpty())
        Name = QStringLiteral("Root");
    else if (Name.contains(QLatin1Char('/')))
        Name = Name.mid(Name.lastIndexOf(QLatin1Char('/')) + 1);
    Base += Name.trimmed() + QStringLiteral(" (") + Share.URL + QLatin1Char(')');

    QString Candidate = Base;
    int Counter = 1;
    if (FolderExists(Candidate) && IsListedMountPoint(Mounted, Candidate)) {
        Candidate = Base + QLatin1Char('-') + QString::number(Counter);
        while (FolderExists(Candidate) && IsListedMountPoint(Mounted, Candidate)) {
            ++Counter;
            Candidate = Base + QLatin1Char('-') + QString::number(Counter);
        }
    }
    if (!FolderExists(Candidate))
        Created = MakeMountFolder(Candidate, true);
    else if (RefuseFolderWithContent(Candidate))
        return QString();
    Share.MountPoint = Candidate;
    return Candidate;
}

bool IsSafeHost(const QString& Host) {
    if (!IsSafeOperand(Host))
        return false;
    for (const QChar C : Host)
        if (C.isSpace() || C == QLatin1Char('/') || C == QLatin1Char(','))
            return false;
    return true;
}

TMountProtocol ProtocolOf(TNetworkShareType Type) {
    switch (Type) {
    case stAFP:
        return TMountProtocol::AFP;
    case stNFS:
        return TMountProtocol::NFS;
    case stWebDav:
        return TMountProtocol::WebDAV;
    case stFTP:
        return TMountProtocol::FTP;
    default:
        return TMountProtocol::SMB;
    }
}

QString SessionTarget(const TNetworkShare& Share) {
    return SSHDestination(Share.Username, Share.URL);
}

// ssh's own words (sshfs passes them on when told to be verbose) for a login the server refused:
// "user@host: Permission denied (publickey,password).", or a server that stopped the attempts.
bool IsRefusedLogin(const QByteArray& ErrorOutput) {
    static const QRegularExpression Refused(
        QStringLiteral("Permission denied \\([a-z0-9,@.-]+\\)|Too many authentication failures"));
    return Refused.match(QString::fromLocal8Bit(ErrorOutput)).hasMatch();
}

QString ProgramName(const QString& Argument) {
    return Argument.mid(Argument.lastIndexOf(QLatin1Char('/')) + 1);
}

QList<TProcessInfo> CurrentSessionProcesses(const TNetworkShare& Share) {
    return SSHSessionProcesses(ListProcessesOfUser(::getuid()), Share);
}

// The session's ssh (or sshpass running ssh), options before the target.
QStringList SessionCommand(const TNetworkShare& Share) {
    const TSSHToolPaths Paths = SSHToolPaths();
    QStringList Command;
    if (!Share.Password.isEmpty())
        Command << Paths.SSHPass << QStringLiteral("-e");
    Command << Paths.SSH << SSHConnectionOptions(Share.Port) << QStringLiteral("--") << SessionTarget(Share);
    return Command;
}

} // namespace

QString UnsafeShareValue(const TNetworkShare& Share) {
    if (!Share.URL.isEmpty() && !IsSafeHost(Share.URL))
        return QStringLiteral("Error - The server address cannot be used: ") + Share.URL.simplified();
    if (!IsSafeOperand(Share.Username))
        return QStringLiteral("Error - The user name cannot be used");
    if (HasControlCharacter(Share.Password))
        return QStringLiteral("Error - The password holds a control character");
    for (const QString* Value :
         {&Share.Domain, &Share.RemotePath, &Share.NFSOptions, &Share.SSHFSOptions, &Share.CustomMountPath})
        if (HasControlCharacter(*Value))
            return QStringLiteral("Error - A share setting holds a control character");
    return QString();
}

bool IsMadeMountFolder(const QString& Path) {
    return !Path.isEmpty() && MadeFolders().contains(QDir::cleanPath(Path));
}

void ForgetMadeMountFolder(const QString& Path) {
    const QString Clean = QDir::cleanPath(Path);
    const QString Canonical = QFileInfo(Path).canonicalFilePath();
    MadeFolders().remove(Clean);
    if (!Canonical.isEmpty())
        MadeFolders().remove(Canonical);
}

QString SSHFSMountPathProblem(const TNetworkShare& Share) {
    if (IsUsableFolderPath(Share.CustomMountPath))
        return QString();
    if (TrimControlCharacters(Share.CustomMountPath).isEmpty())
        return QStringLiteral("The custom mount path is empty: an SSHFS share needs a folder to be mounted "
                              "into");
    return QStringLiteral("The custom mount path \"/\" cannot be used: an SSHFS share needs a folder to be "
                          "mounted into");
}

QString PrepareMountPoint(TNetworkShare& Share, const TMountTable& Mounted) {
    bool Created = false;
    return PrepareMountFolder(Share, Mounted, Created);
}

bool MountWithCommandLine(TNetworkShares& Shares, TNetworkShare& Share, QString* Reason) {
    SetReason(Reason, QString());
    AddToLog(QStringLiteral("Mount method: Command Line"), true);
    if (Share.URL.isEmpty() || Share.RemotePath.isEmpty() || Share.CustomMountPath.isEmpty())
        return false;
    if (Share.ShareType != stSMB && Share.ShareType != stAFP && Share.ShareType != stNFS &&
        Share.ShareType != stWebDav && Share.ShareType != stFTP)
        return false;
    TCommandLineMountRequest Request;
    Request.Protocol = ProtocolOf(Share.ShareType);
    Request.Server = Share.URL;
    Request.Port = Share.Port;
    Request.RemotePath = Share.RemotePath;
    Request.Domain = Share.Domain;
    Request.User = Share.Username;
    Request.Password = Share.Password;
    Request.NFSOptions = Share.NFSOptions;
    Request.UseSSL = Share.UseSSL;
    QString Refusal = UnsafeShareValue(Share);
    if (Refusal.isEmpty())
        Refusal = CommandLineMountRefusal(Request);
    if (!Refusal.isEmpty()) {
        AddToLog(Refusal, true);
        SetReason(Reason, Refusal);
        return false;
    }

    QString Folder;
    bool Created = false;
    if (Share.CustomIsMountPoint) {
        Folder = ExpandHome(Share.CustomMountPath);
        if (!IsUsableFolderPath(Folder) || !Folder.startsWith(QLatin1Char('/')))
            return false;
        if (!FolderExists(Folder))
            Created = MakeMountFolder(Folder, true);
        else if (RefuseFolderWithContent(Folder))
            return false;
    } else {
        Folder = PrepareMountFolder(Share, RefreshedMountTable(Shares), Created);
        if (Folder.isEmpty())
            return false;
    }

    Request.MountFolder = Folder;

    TCommandLineMount Mount;
    QString Error;
    bool Mounted = false;
    if (Mount.Prepare(Request, Error)) {
        AddToLog(QStringLiteral("CMD: ") + Mount.CommandText(), true);
        Mounted = Mount.Run();
        Error = Mount.ErrorText();
    }
    if (!Error.isEmpty())
        AddToLog(Error, true);
    AddToLog(QStringLiteral("Result: ") +
                 (Mounted ? QStringLiteral("Mount succeeded") : QStringLiteral("Mount failed")),
             true);
    if (!Mounted) {
        SetReason(Reason, Error);
        RemoveFolderOfFailedMount(Folder, Created);
    }
    return Mounted;
}

namespace {

// Takes the mount at Folder away, when there is one: it is not waited for, and no stop of the work
// that made it ends this.
void TakeAwayStoppedMount(const QString& Folder) {
    const TWaitGroupScope Outside(0);
    for (const TMountEntry& Entry : ReadMountTable())
        if (Entry.MountPoint == Folder) {
            ForceUnmountFileSystem(Folder);
            return;
        }
}

} // namespace

bool MountWithSSHFS(TNetworkShares& Shares, TNetworkShare Share, QString* Reason) {
    SetReason(Reason, QString());
    const TSSHToolPaths Paths = SSHToolPaths();
    if (!QFileInfo(Paths.SSHFS).exists())
        return false;
    const QString Unsafe = UnsafeShareValue(Share);
    if (!Unsafe.isEmpty()) {
        AddToLog(Unsafe, true);
        SetReason(Reason, Unsafe);
        return false;
    }
    const bool WithPassword = !Share.Password.isEmpty();
    if (WithPassword && Share.Username.isEmpty())
        return false;
    // The share editor offers only a folder of the user's choosing for SSHFS, whatever the share
    // kept from an earlier kind.
    Share.UseVolumes = false;
    if (const QString Problem = SSHFSMountPathProblem(Share); !Problem.isEmpty()) {
        const QString Error = QStringLiteral("Error - ") + Problem;
        AddToLog(Error, true);
        SetReason(Reason, Error);
        return false;
    }
    bool Created = false;
    const QString Folder = PrepareMountFolder(Share, RefreshedMountTable(Shares), Created);
    if (Folder.isEmpty())
        return false;

    TProcessRequest Request;
    Request.Program = Paths.SSHFS;
    Request.Arguments = SSHConnectionOptions(Share.Port);
    // Verbose, sshfs lets through what ssh says, such as a refused login; otherwise it says only
    // that the connection went.
    Request.Arguments << QStringLiteral("-o") << QStringLiteral("sshfs_verbose");
    // A connection that the keep-alive gave up is made again at the next file access; until then
    // accesses fail instead of waiting.
    Request.Arguments << QStringLiteral("-o") << QStringLiteral("reconnect");
    if (WithPassword) {
        // sshfs hands the line on its standard input to ssh when the server asks for a password.
        Request.Arguments << QStringLiteral("-o") << QStringLiteral("password_stdin");
        if (!Share.SSHFSOptions.isEmpty())
            Request.Arguments << QStringLiteral("-o") << Share.SSHFSOptions;
        Request.StandardInput = Share.Password.toUtf8() + '\n';
    }
    Request.Arguments << QStringLiteral("--") << SSHFSSource(Share.Username, Share.URL) << Folder;
    Request.TimeoutMs = SSHFSTimeoutMs;
    // sshfs leaves its connection running in the background once mounted; nothing of it may hold
    // up the wait for sshfs itself. What it says when it fails is kept aside.
    Request.DiscardOutput = true;
    Request.KeepErrorOutput = true;
    // sshfs ends once the file system is mounted, and fails when it could not log in.
    const TProcessResult Result = RunProcess(Request);
    if (IsWaitGroupStopped(CurrentWaitGroup())) {
        // Stopped (or the application quits) meanwhile. sshfs mounts its folder before it logs in,
        // and one that was ended at that moment leaves the mount behind with nobody serving it; a
        // mount that came through is not wanted either.
        TakeAwayStoppedMount(Folder);
        RemoveFolderOfFailedMount(Folder, Created);
        return false;
    }
    if (Result.Succeeded())
        return true;
    QString Error = QStringLiteral("Error - ") + FailureReason(Result, QStringLiteral("sshfs"));
    AddToLog(Error, true);
    if (IsRefusedLogin(Result.ErrorOutput)) {
        Error = WithPassword ? QStringLiteral("Error - Login refused: unknown user or invalid password")
                             : QStringLiteral("Error - Login refused: unknown user, or the server does not "
                                              "accept the SSH key");
        AddToLog(Error, true);
    }
    SetReason(Reason, Error);
    RemoveFolderOfFailedMount(Folder, Created);
    return false;
}

bool OpenSSHTerminal(const QString& WelcomeText, TNetworkShare Share) {
    const QString Unsafe = UnsafeShareValue(Share);
    if (!Unsafe.isEmpty()) {
        AddToLog(Unsafe, true);
        return false;
    }
    QMap<QString, QString> Environment;
    // The password reaches sshpass through the terminal's environment only: never typed into the
    // window, never in a command line.
    if (!Share.Password.isEmpty())
        Environment.insert(QStringLiteral("SSHPASS"), Share.Password);
    const QStringList Arguments =
        QStringList{QStringLiteral("-c"), SessionScript, QStringLiteral("drovana-ssh"), WelcomeText} +
        SessionCommand(Share);
    QString Error;
    if (!OpenTerminalWindow(QStringLiteral("/bin/sh"), Arguments, Environment, &Error)) {
        AddToLog(QStringLiteral("Error - The terminal could not be opened: ") + Error, true);
        return false;
    }
    // The terminal starts on its own time: the session counts as open once its process is seen.
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < TerminalStartTimeoutMs()) {
        if (!CurrentSessionProcesses(Share).isEmpty())
            return true;
        if (!PauseFor(SessionPollMs))
            return false;
    }
    AddToLog(QStringLiteral("Error - No SSH session to ") + Share.URL +
                 QStringLiteral(" appeared within %1 seconds of opening the terminal")
                     .arg(TerminalStartTimeoutMs() / 1000.0),
             true);
    return false;
}

QList<TProcessInfo> SSHSessionProcesses(const QList<TProcessInfo>& Processes, const TNetworkShare& Share) {
    const QString Program = Share.Password.isEmpty() ? QStringLiteral("ssh") : QStringLiteral("sshpass");
    const QString Target = SessionTarget(Share);
    QList<TProcessInfo> Found;
    for (const TProcessInfo& Process : Processes) {
        if (Process.Arguments.isEmpty() || ProgramName(Process.Arguments.first()) != Program)
            continue;
        const QStringList Rest = Process.Arguments.mid(1);
        if (!Rest.contains(Target))
            continue;
        // The connection of an SSHFS mount to the same server asks for the sftp subsystem.
        if (Rest.contains(QLatin1String("sftp")))
            continue;
        bool UnderSSHFS = false;
        for (const TProcessInfo& Parent : Processes)
            if (Parent.Pid == Process.ParentPid && !Parent.Arguments.isEmpty() &&
                ProgramName(Parent.Arguments.first()) == QLatin1String("sshfs"))
                UnderSSHFS = true;
        if (!UnderSSHFS)
            Found.append(Process);
    }
    return Found;
}

bool IsSSHSessionActive(TNetworkShare Share) {
    if (!CurrentSessionProcesses(Share).isEmpty())
        return true;
    PauseFor(SessionRecheckDelayMs);
    return !CurrentSessionProcesses(Share).isEmpty();
}

bool CloseSSHSession(TNetworkShare Share) {
    const QList<TProcessInfo> Session = CurrentSessionProcesses(Share);
    if (!Session.isEmpty() &&
        SignalProcessIfUnchanged(Session.first().Pid, Session.first().Arguments, SIGHUP)) {
        // The session ends on its own time; asked at once, a busy system would still show it.
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < SessionEndTimeoutMs &&
               ProcessArguments(Session.first().Pid) == Session.first().Arguments &&
               PauseFor(SessionPollMs)) {
        }
    }
    return !IsSSHSessionActive(Share);
}

QString SSHFSExecutablePath() {
    return SSHToolPaths().SSHFS;
}

void SetTerminalStartTimeout(int Milliseconds) {
    TerminalStartTimeoutMs() = Milliseconds;
}
