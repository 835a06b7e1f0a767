#include "helperclient.h"

#include "cfstringtools.h"
#include "helperprotocol.h"
#include "messageport.h"
#include "processrunner.h"
#include "shellquote.h"
#include "systemlog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <exception>

namespace {

constexpr double HelperSendTimeout = 1.0;
constexpr double HelperReceiveTimeout = 1.0;
constexpr int HelperProbeIntervalMs = 200;
// pkexec waits while the administrator types the password.
constexpr int InstallTimeoutMs = 10 * 60 * 1000;
// pkexec's own statuses: the user dismissed the dialog, or was not authorised.
constexpr int PkexecDismissed = 126;
constexpr int PkexecNotAuthorized = 127;

QString OwnExecutable() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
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
    const QString Folder = QFileInfo(ClientExecutable).absolutePath();
    HelperExecutable = Folder + QLatin1Char('/') + QLatin1String(HelperLabel);
    InstallerExecutable = Folder + QStringLiteral("/drovana-helper-install");
}

void THelperClient::Log(const QString& Message, bool WithTime) const {
    if (FLog)
        FLog(Message, WithTime);
}

bool THelperClient::HelperPortOpens() const {
    return TRemoteMessagePort::Create(QLatin1String(HelperLabel)) != nullptr;
}

QString THelperClient::SendHelperMessage(const QString& Request) {
    ++FHelperMessageID;
    auto Port = TRemoteMessagePort::Create(QLatin1String(HelperLabel));
    if (!Port) {
        SystemLog(QStringLiteral("DROVANA: Failed to Connect to Helper Tool"));
        return QString();
    }
    SystemLog(QStringLiteral("DROVANA: Sending Message = ") + Request);
    std::optional<QByteArray> Reply;
    const TMessagePortStatus Status = Port->SendRequest(FHelperMessageID, Request.toUtf8(), HelperSendTimeout,
                                                        HelperReceiveTimeout, &Reply);
    if (Status != mpSuccess)
        return QString();
    if (!Reply) {
        SystemLog(QStringLiteral("DROVANA: Reply Received (SendMessage - empty)"));
        return QString();
    }
    const TCFString Decoded = CFStringCreateWithUTF8(*Reply);
    SystemLog(QStringLiteral("DROVANA: Reply received: ") + Decoded.value_or(QString()));
    return Windows1252ToString(CFStringToString(Decoded, seWindowsLatin1));
}

bool THelperClient::ConnectHelperTool() {
    SystemLog(QStringLiteral("DROVANA: Calling CFMessagePortSendRequest"));
    if (!HelperPortOpens() && !WaitForHelperTool(2) && !InstallHelperTool()) {
        SystemLog(QStringLiteral("DROVANA: Failed to Install and/or Connect to Helper Tool"));
        Log(QStringLiteral("Failed to Install and/or Connect to Helper Tool"), true);
        return false;
    }
    return !SendHelperMessage(QLatin1String(HelperGetVersion)).isEmpty();
}

bool THelperClient::WaitForHelperTool(int Seconds) {
    const QDeadlineTimer Deadline(qint64(Seconds) * 1000);
    bool Opened = false;
    do {
        QThread::msleep(HelperProbeIntervalMs);
        try {
            Opened = HelperPortOpens();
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
    Request.Arguments = {InstallerExecutable, QStringLiteral("--client"), ClientExecutable,
                         QStringLiteral("--helper"), HelperExecutable};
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
        Entry.SSHUser = IsSSH ? Share.Username : QString();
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
    const QString Reply = SendHelperMessage(BuildHelperChecklist(Entries));
    Log(QStringLiteral("          Counted ") + QString::number(Entries.size()) +
            QStringLiteral(" network devices\n"),
        false);
    if (Reply.contains(QLatin1String("LIST UPDATED")))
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
