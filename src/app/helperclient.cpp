#include "helperclient.h"

#include "backgroundwait.h"

#include "authorizedclient.h"
#include "cfstringtools.h"
#include "helperprotocol.h"
#include "messageport.h"
#include "processrunner.h"
#include "shellquote.h"
#include "standardfolders.h"
#include "systemlog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double HelperSendTimeout = 1.0;
constexpr double HelperReceiveTimeout = 1.0;
// Each way for QUITHELPER: the application ends within two seconds of being asked to.
constexpr double HelperQuitTimeout = 0.5;
constexpr int HelperProbeIntervalMs = 200;
// pkexec waits while the administrator types the password.
constexpr int InstallTimeoutMs = 10 * 60 * 1000;
// pkexec's own statuses: the user dismissed the dialog, or was not authorised.
constexpr int PkexecDismissed = 126;
constexpr int PkexecNotAuthorized = 127;

QString OwnExecutable() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// Sleeps Ms, waking early when Cancelled says so.
void SleepUnlessCancelled(int Ms, const THelperClient::TCancelled& Cancelled) {
    constexpr int Step = 20;
    for (int Slept = 0; Slept < Ms; Slept += Step) {
        if (Cancelled && Cancelled())
            return;
        QThread::msleep(unsigned(std::min(Step, Ms - Slept)));
    }
}

// Whether the helper's port is there: it took the connection, or its queue of connections stayed
// full for the whole wait (a busy helper is still there, and must not be installed again).
// ConnectError tells why it did not take it.
bool HelperPortThere(int* ConnectError) {
    const bool Connected = TRemoteMessagePort::Create(QLatin1String(HelperLabel), ConnectError) != nullptr;
    return Connected || *ConnectError == EAGAIN;
}

// Why the helper's port turned this user away: the socket belongs to another user alone.
QString RefusedUserText() {
    struct stat Socket;
    const QByteArray Path = QFile::encodeName(MessagePortPath(QLatin1String(HelperLabel)));
    const QString Owner = ::stat(Path.constData(), &Socket) == 0 ? QString::number(Socket.st_uid)
                                                                 : QStringLiteral("another user");
    return QStringLiteral("Helper Tool refuses this user: it answers only user ") + Owner +
           QStringLiteral(" (this is user ") + QString::number(::getuid()) + QStringLiteral(")");
}

// Why the helper closed the connection without a word: it answers one program of one user, as
// recorded when it was installed, and this is not it (a moved or rebuilt application).
QString RefusedProgramText(const QString& Self) {
    TAuthorizedClient Recorded;
    QString Error;
    QString Whom = QStringLiteral("the program and user that installed it");
    if (ReadAuthorizedClient(AuthorizedClientPathInUse(), &Recorded, &Error))
        Whom = Recorded.Executable + QStringLiteral(" of user ") + QString::number(Recorded.Uid);
    return QStringLiteral("Helper Tool refuses this program: it answers only ") + Whom +
           QStringLiteral(" (this is ") + Self + QStringLiteral(" of user ") + QString::number(::getuid()) +
           QStringLiteral(")");
}

} // namespace

// The application's own property list: its identifier, which the helper names as its one
// client, and the helper it may install.
// clang-format off
[[gnu::used, gnu::section(DROVANA_INFO_PLIST_SECTION)]] extern const char ApplicationInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>" DROVANA_APP_IDENTIFIER "</string>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>Drovana</string>\n"
    "\t<key>SMPrivilegedExecutables</key>\n"
    "\t<dict>\n"
    "\t\t<key>" DROVANA_HELPER_LABEL "</key>\n"
    "\t\t<string>" DROVANA_CODE_REQUIREMENT(DROVANA_HELPER_LABEL) "</string>\n"
    "\t</dict>\n"
    "</dict>\n</plist>\n";
// clang-format on

THelperClient::THelperClient(TLogFunction Log) : FLog(std::move(Log)) {
    ClientExecutable = OwnExecutable();
    const QString Folder = HelperToolsFolder(QFileInfo(ClientExecutable).absolutePath());
    HelperExecutable = Folder + QLatin1Char('/') + QLatin1String(HelperLabel);
    InstallerExecutable = Folder + QStringLiteral("/drovana-helper-install");
}

void THelperClient::Log(const QString& Message, bool WithTime) const {
    if (FLog)
        FLog(Message, WithTime);
}

std::optional<QByteArray> THelperClient::Exchange(const QString& Request, TMessagePortStatus* Status,
                                                  int* ConnectError, double SendTimeout,
                                                  double ReceiveTimeout) {
    *Status = mpIsInvalid;
    *ConnectError = 0;
    if (FClosed)
        return std::nullopt;
    ++FHelperMessageID;
    const QByteArray Data = Request.toUtf8();
    if (Data.size() > MaxHelperRequestSize) {
        SystemLog(QStringLiteral("DROVANA: Message too large for Helper Tool (%1 bytes, at most %2)")
                      .arg(Data.size())
                      .arg(MaxHelperRequestSize));
        return std::nullopt;
    }
    // Up to a second to send and a second for the reply: the application goes on meanwhile.
    std::optional<QByteArray> Reply;
    bool Connected = false;
    const int32_t MessageID = FHelperMessageID;
    RunWhileWaiting([&] {
        auto Port = TRemoteMessagePort::Create(QLatin1String(HelperLabel), ConnectError);
        if (!Port)
            return;
        Connected = true;
        SystemLog(QStringLiteral("DROVANA: Sending Message = ") + Request);
        // A stop (quitting, "Stop Mounting") ends the wait for the reply at once.
        const TStopHandle Stop([&Port] { Port->Abort(); });
        *Status = Port->SendRequest(MessageID, Data, SendTimeout, ReceiveTimeout, &Reply);
    });
    if (!Connected) {
        SystemLog(QStringLiteral("DROVANA: Failed to Connect to Helper Tool"));
        return std::nullopt;
    }
    if (*Status != mpSuccess)
        return std::nullopt;
    if (!Reply)
        SystemLog(QStringLiteral("DROVANA: Reply Received (SendMessage - empty)"));
    return Reply;
}

QString THelperClient::ReplyText(const QByteArray& Reply) {
    const TCFString Decoded = CFStringCreateWithUTF8(Reply);
    SystemLog(QStringLiteral("DROVANA: Reply received: ") + Decoded.value_or(QString()));
    return Windows1252ToString(CFStringToString(Decoded, seWindowsLatin1));
}

QString THelperClient::SendHelperMessage(const QString& Request) {
    TMessagePortStatus Status;
    int ConnectError;
    const std::optional<QByteArray> Reply =
        Exchange(Request, &Status, &ConnectError, HelperSendTimeout, HelperReceiveTimeout);
    return Reply ? ReplyText(*Reply) : QString();
}

void THelperClient::SendQuitMessage() {
    TMessagePortStatus Status;
    int ConnectError;
    // The helper checks who asks when it takes the connection, so the reply is waited for a
    // moment: a program that ended before that would not be believed.
    Exchange(QLatin1String(HelperQuit), &Status, &ConnectError, HelperQuitTimeout, HelperQuitTimeout);
    FClosed = true;
}

void THelperClient::NoteRefusal(const QString& Why) {
    FRefusal = Why;
    SystemLog(QStringLiteral("DROVANA: ") + Why);
    Log(Why, true);
}

bool THelperClient::AskHelperVersion() {
    TMessagePortStatus Status;
    int ConnectError;
    const std::optional<QByteArray> Reply = Exchange(QLatin1String(HelperGetVersion), &Status, &ConnectError,
                                                     HelperSendTimeout, HelperReceiveTimeout);
    if (Reply)
        return !ReplyText(*Reply).isEmpty();
    // The helper never answers a process it does not serve: it refuses the connection (another
    // user) or closes it unanswered (another program).
    if (ConnectError == EACCES)
        NoteRefusal(RefusedUserText());
    else if (Status == mpBecameInvalid)
        NoteRefusal(RefusedProgramText(ClientExecutable));
    return false;
}

THelperClient::TConnectStart THelperClient::BeginConnectHelperTool() {
    SystemLog(QStringLiteral("DROVANA: Calling CFMessagePortSendRequest"));
    FRefusal.clear();
    int ConnectError = 0;
    if (!HelperPortThere(&ConnectError)) {
        // A helper that serves another user is there: installing it again would take it from
        // that user, with an administrator's prompt at every start of this one.
        if (ConnectError == EACCES) {
            NoteRefusal(RefusedUserText());
            return csFailed;
        }
        return csPending;
    }
    return AskHelperVersion() ? csConnected : csFailed;
}

bool THelperClient::FinishConnectHelperTool(bool Reached) {
    if (!Reached) {
        SystemLog(QStringLiteral("DROVANA: Failed to Install and/or Connect to Helper Tool"));
        Log(QStringLiteral("Failed to Install and/or Connect to Helper Tool"), true);
        return false;
    }
    return AskHelperVersion();
}

bool THelperClient::ConnectHelperTool() {
    const TConnectStart Start = BeginConnectHelperTool();
    if (Start != csPending)
        return Start == csConnected;
    return FinishConnectHelperTool(WaitForHelperTool(2) || InstallHelperTool());
}

bool THelperClient::WaitForHelperTool(int Seconds, const TCancelled& Cancelled) {
    const QDeadlineTimer Deadline(qint64(Seconds) * 1000);
    bool Opened = false;
    do {
        SleepUnlessCancelled(HelperProbeIntervalMs, Cancelled);
        if (Cancelled && Cancelled())
            break;
        try {
            int ConnectError = 0;
            Opened = HelperPortThere(&ConnectError);
            SystemLog(QStringLiteral("DROVANA: Checking if Helper Tool is Responding"));
            Log(QStringLiteral("Checking if Helper Tool is Responding"), true);
        } catch (const std::exception&) {
            SystemLog(
                QStringLiteral("DROVANA: EXCEPTION RAISED while Checking if Helper Tool is Responding"));
        }
    } while (!Opened && !Deadline.hasExpired());
    if (Opened) {
        SystemLog(QStringLiteral("DROVANA: Helper Tool Responded!"));
        Log(QStringLiteral(" -> Helper Tool Responded!"), true);
    } else {
        SystemLog(QStringLiteral("DROVANA: Helper Tool is not Responding"));
        Log(QStringLiteral(" -> Helper Tool is not Responding"), true);
    }
    return Opened;
}

bool THelperClient::InstallHelperTool() {
    SystemLog(QStringLiteral("DROVANA: Trying to install Helper tool"));
    TProcessRequest Request;
    Request.Program = QStringLiteral("pkexec");
    // The installer takes the helper from its own folder: through pkexec it accepts no other.
    Request.Arguments = {InstallerExecutable, QStringLiteral("--client"), ClientExecutable};
    Request.TimeoutMs = InstallTimeoutMs;
    const TProcessResult Run = RunProcess(Request);
    if (!Run.Started || Run.ExitStatus == PkexecDismissed || Run.ExitStatus == PkexecNotAuthorized) {
        SystemLog(QStringLiteral("DROVANA: Authentication Failed (Error %1)")
                      .arg(Run.Started ? Run.ExitStatus : -1));
        Log(QStringLiteral("Helper Tool Installation: Error - Authentication Failed (1)"), true);
        return false;
    }
    if (!Run.Succeeded()) {
        QString Why = QString::fromUtf8(Run.ErrorOutput).trimmed();
        if (Why.isEmpty())
            Why = Run.ErrorText.isEmpty() ? QStringLiteral("exit status %1").arg(Run.ExitStatus)
                                          : Run.ErrorText;
        SystemLog(QStringLiteral("DROVANA: Helper Install Failed (Error: ") + Why + QLatin1Char(')'));
        Log(QStringLiteral("Helper Installation: Error - Failed to install Helper Tool"), true);
        return false;
    }
    SystemLog(QStringLiteral("DROVANA: Helper Tool Installed"));
    Log(QStringLiteral("Helper Tool installed"), true);
    return true;
}

QString HelperToolsFolder(const QString& ProgramFolder) {
    const QString Installed =
        QDir::cleanPath(ProgramFolder + QStringLiteral("/" DROVANA_HELPERDIR_FROM_BINDIR));
    return QFileInfo(Installed + QStringLiteral("/drovana-helper-install")).isFile() ? Installed
                                                                                     : ProgramFolder;
}

bool IsHelperChecklistShare(const TNetworkShare& Share, bool UseSSHStatusPolling) {
    return Share.isEnabledInMenu && ((Share.ShareType == stSSH && UseSSHStatusPolling) ||
                                     (Share.AutoMountOnAppear && !Share.AutoMountOnAppearStop));
}

bool HasUnsendableChecklistValue(const TNetworkShare& Share) {
    return HasControlCharacter(Share.URL) ||
           (Share.ShareType == stSSH && HasControlCharacter(Share.Username));
}

bool NeedsHelperWatchList(const TNetworkShares& Shares, bool UseSSHStatusPolling) {
    return std::any_of(Shares.begin(), Shares.end(), [UseSSHStatusPolling](const TNetworkShare& Share) {
        return IsHelperChecklistShare(Share, UseSSHStatusPolling) && !HasUnsendableChecklistValue(Share);
    });
}

void THelperClient::UpdateHelperChecklist(const TNetworkShares& Shares, bool UseSSHStatusPolling,
                                          bool NetworkOffline) {
    if (NetworkOffline)
        return;
    const QString Cleared = SendHelperMessage(QLatin1String(HelperClearList));
    Log(QStringLiteral("Helper Tool: Clear checklist (") + Cleared + QLatin1Char(')'), true);
    Log(QStringLiteral(
            "Helper Tool: Updating checklist for monitoring SSH connections and Server Appearance"),
        true);

    QList<THelperChecklistEntry> Entries;
    for (const TNetworkShare& Share : Shares) {
        if (!IsHelperChecklistShare(Share, UseSSHStatusPolling))
            continue;
        const bool IsSSH = Share.ShareType == stSSH;
        THelperChecklistEntry Entry;
        Entry.URL = Share.URL;
        // A session without a user name logs in under this account's name, and its ssh names the
        // host alone: the helper is given that name, which tells it to look for such a session.
        Entry.SSHUser = !IsSSH                     ? QString()
                        : Share.Username.isEmpty() ? AccountNameOf(::getuid())
                                                   : Share.Username;
        Entry.SSHPassword = IsSSH && !Share.Password.isEmpty();
        // A line break would end the line early and make the rest a line of its own.
        if (HasUnsendableChecklistValue(Share)) {
            Log(QStringLiteral("Helper Tool: \"") + Share.MenuName +
                    QStringLiteral(
                        "\" left out of the checklist: its address or user name holds a line break or "
                        "control character"),
                true);
            continue;
        }
        Entries.append(Entry);
        Log(QStringLiteral("          - ") + (IsSSH ? QStringLiteral("[SSH  ]") : QStringLiteral("[SHARE]")) +
                QStringLiteral(" URL: ") + Share.URL + QStringLiteral(" (user: ") + Share.Username +
                QLatin1Char(')'),
            false);
    }
    if (Entries.isEmpty()) {
        Log(QStringLiteral("Helper Tool: Checklist empty"), true);
        return;
    }
    const QString Checklist = BuildHelperChecklist(Entries);
    const qsizetype Size = Checklist.toUtf8().size();
    const QString Reply = Size <= MaxHelperRequestSize ? SendHelperMessage(Checklist) : QString();
    Log(QStringLiteral("          Counted ") + QString::number(Entries.size()) +
            QStringLiteral(" network devices\n"),
        false);
    if (Size > MaxHelperRequestSize)
        Log(QStringLiteral(
                "Helper Tool: Error uploading checklist (the list of %1 servers takes %2 bytes; the "
                "helper takes at most %3, so it watches none of them)")
                .arg(Entries.size())
                .arg(Size)
                .arg(MaxHelperRequestSize),
            true);
    else if (Reply.contains(QLatin1String("LIST UPDATED")))
        Log(QStringLiteral("Helper Tool: Uploaded new checklist"), true);
    else
        Log(QStringLiteral("Helper Tool: Error uploading checklist (") + Reply + QLatin1Char(')'), true);
}

QString THelperClient::GetHelperVersion() {
    QString Reply = SendHelperMessage(QLatin1String(HelperGetVersion));
    const qsizetype At = Reply.indexOf(QLatin1String("VERSION "));
    if (At >= 0)
        Reply.replace(At, 8, QStringLiteral("v."));
    return Reply;
}

// What the worker and the object share. The worker reaches the object only through Post, which
// does nothing once the object is gone.
struct THelperStartConnection::TShared {
    std::mutex Mutex;
    THelperStartConnection* Owner = nullptr;
    std::atomic<bool> Cancelled{false};
    // The worker's waits and tools (the installer's prompt) belong to this group.
    TWaitGroup Group = NewWaitGroup();
    std::thread Worker;

    // Runs Step on the owner's thread, unless the owner has gone by then.
    void Post(std::function<void(THelperStartConnection*)> Step) {
        std::lock_guard<std::mutex> Lock(Mutex);
        if (Owner)
            QMetaObject::invokeMethod(
                Owner, [O = Owner, Step = std::move(Step)] { Step(O); }, Qt::QueuedConnection);
    }
};

THelperStartConnection::THelperStartConnection(const THelperClient& Client, QObject* Parent)
    : QObject(Parent), FShared(std::make_shared<TShared>()) {
    FShared->Owner = this;
    THelperClient Worker = Client;
    Worker.SetLog([Shared = FShared.get()](const QString& Message, bool WithTime) {
        Shared->Post([Message, WithTime](THelperStartConnection* O) { emit O->Logged(Message, WithTime); });
    });
    FShared->Worker = std::thread([Shared = FShared.get(), Worker]() mutable {
        const TWaitGroupScope Scope(Shared->Group);
        const auto Cancelled = [Shared] { return Shared->Cancelled.load(); };
        const bool Reached =
            Worker.WaitForHelperTool(2, Cancelled) || (!Cancelled() && Worker.InstallHelperTool());
        if (!Cancelled())
            Shared->Post([Reached](THelperStartConnection* O) { emit O->Done(Reached); });
    });
}

THelperStartConnection::~THelperStartConnection() {
    Stop();
    {
        std::lock_guard<std::mutex> Lock(FShared->Mutex);
        FShared->Owner = nullptr;
    }
    // Stopped, the worker ends within a probe interval; its installer, when running, was ended.
    if (FShared->Worker.joinable())
        FShared->Worker.join();
}

void THelperStartConnection::Stop() {
    FShared->Cancelled = true;
    StopWaitGroup(FShared->Group);
}
