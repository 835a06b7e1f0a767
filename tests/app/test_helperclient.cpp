/*
 * Tests THelperClient by talking to a TFakeHelper through a message port whose directory is
 * redirected into a temporary directory, and by placing a scripted pkexec at the front of PATH.
 * The client's log callback appends to FLog, and TStandardErrorCapture collects what the client
 * writes to standard error. A single FClient serves every test function, so its message id counter
 * and refusal state carry over from one test to the next. initTestCase must run first because it
 * sets the environment and the executables. init empties FLog before each test.
 */
#include "fakehelper.h"
#include "helperclient.h"
#include "messageport.h"
#include "testshares.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// What the code writes to standard error (the system log's copy) while it is alive.
class TStandardErrorCapture {
public:
    // Flushes stderr before redirecting so that text already buffered goes to the real stream and
    // not into the capture. It keeps a duplicate of descriptor 2 in FSaved, then points descriptor
    // 2 at the temporary file.
    TStandardErrorCapture() : FFile(QStringLiteral("stderr")) {
        FFile.open();
        std::fflush(stderr);
        FSaved = ::dup(STDERR_FILENO);
        ::dup2(FFile.handle(), STDERR_FILENO);
    }
    // Restores standard error if Lines was never called, so a failing test does not leave
    // descriptor 2 redirected.
    ~TStandardErrorCapture() { Stop(); }
    // Stops the capture first, so all buffered text is in the file and later output goes to the
    // real stderr again. It then rereads the file from the start. Blank lines are dropped, but a
    // line with text before its end, such as "Reply received: ", is kept.
    QStringList Lines() {
        Stop();
        FFile.seek(0);
        return QString::fromUtf8(FFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // Safe to call more than once: the first call restores descriptor 2 and sets FSaved to -1, so
    // later calls do nothing.
    void Stop() {
        if (FSaved < 0)
            return;
        // Flushes while stderr still points at the file, so C stdio text buffered during the
        // capture lands there before the old descriptor returns.
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        FSaved = -1;
    }
    QTemporaryFile FFile;
    // Holds the saved copy of the original standard error, or -1 once the capture has stopped.
    int FSaved = -1;
};

// Starts from NewMenuShare and then overwrites the URL and the three flags that decide whether a
// share reaches the checklist.
TNetworkShare Share(const QString& Url, TNetworkShareType Type, bool Enabled, bool OnAppear,
                    bool OnAppearStop = false) {
    TNetworkShare S = NewMenuShare(Url, Type);
    S.URL = Url;
    S.isEnabledInMenu = Enabled;
    S.AutoMountOnAppear = OnAppear;
    S.AutoMountOnAppearStop = OnAppearStop;
    return S;
}

} // namespace

// The order of the test functions matters where they share FClient. For example,
// versionAndMessageIds and noHelperNoReply read the current id instead of assuming one.
class TestHelperClient : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Each entry is one log call. Timestamped calls carry the "[t] " prefix instead of a real
    // time, so comparisons stay exact.
    QStringList FLog;
    THelperClient FClient;

    void Logged(const QString& Message, bool WithTime) {
        FLog << (WithTime ? QStringLiteral("[t] ") : QString()) + Message;
    }

    // A pkexec that exits with Status after noting its arguments and writing Complaint.
    void MakePkexec(int Status, const QString& Complaint = QString()) {
        // The script writes each argument on its own line to pkexec.args, echoes Complaint to
        // stderr and exits with Status. Because initTestCase puts bin first on PATH, this script
        // is found before any system pkexec.
        const QString Path = FDir.filePath(QStringLiteral("bin/pkexec"));
        QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
        QFile Script(Path);
        QVERIFY(Script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                     FDir.filePath(QStringLiteral("pkexec.args")).toUtf8() + "\"\necho '" +
                     Complaint.toUtf8() + "' >&2\nexit " + QByteArray::number(Status) + "\n");
        Script.close();
        // The owner execute bit is required, or the shell cannot run the script at all.
        QVERIFY(
            Script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // Set before any helper or client talks, so every port in these tests lives inside FDir.
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        qputenv("PATH", FDir.filePath(QStringLiteral("bin")).toUtf8() + ":" + qgetenv("PATH"));
        // Wired once; every later test relies on this callback filling FLog.
        FClient.SetLog([this](const QString& M, bool T) { Logged(M, T); });
        FClient.InstallerExecutable = QStringLiteral("/opt/drovana/drovana-helper-install");
        FClient.HelperExecutable = QStringLiteral("/opt/drovana/com.quillbrook.DrovanaHelper");
    }

    void init() { FLog.clear(); }

    // Each exchange uses a fresh id, taken before sending: from First, the two calls reach the
    // helper as First + 1 and First + 2. GetHelperVersion sends GETVERSION and turns the reply
    // "VERSION 1.0" into "v.1.0".
    void versionAndMessageIds() {
        TFakeHelper Helper;
        const int32_t First = FClient.HelperMessageID();
        TStandardErrorCapture Captured;
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("GETVERSION")), QStringLiteral("VERSION 1.0"));
        QCOMPARE(Helper.Ids(), QList<int32_t>({First + 1, First + 2}));
        QCOMPARE(Captured.Lines(), QStringList({QStringLiteral("DROVANA: Sending Message = GETVERSION"),
                                                QStringLiteral("DROVANA: Reply received: VERSION 1.0"),
                                                QStringLiteral("DROVANA: Sending Message = GETVERSION"),
                                                QStringLiteral("DROVANA: Reply received: VERSION 1.0")}));
    }

    // With no helper listening, both calls return empty strings, yet each still uses up a message
    // id (First + 2 afterwards). Each failure logs one connect failure line.
    void noHelperNoReply() {
        const int32_t First = FClient.HelperMessageID();
        TStandardErrorCapture Captured;
        QCOMPARE(FClient.GetHelperVersion(), QString());
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS")), QString());
        QCOMPARE(FClient.HelperMessageID(), First + 2);
        QCOMPARE(Captured.Lines(),
                 QStringList({QStringLiteral("DROVANA: Failed to Connect to Helper Tool"),
                              QStringLiteral("DROVANA: Failed to Connect to Helper Tool")}));
    }

    // A UTF-8 reply is decoded so that é and € survive and 中 becomes '?'. The first call comes
    // before the capture starts, so its stderr lines are not compared. An empty reply logs a
    // special line. No reply logs nothing after sending. A truncated UTF-8 sequence yields an
    // empty result with an empty "Reply received" line.
    void repliesAreWindowsLatin1() {
        TFakeHelper Helper([](const QByteArray& R) -> std::optional<QByteArray> {
            if (R == "empty")
                return QByteArray();
            if (R == "silent")
                return std::nullopt;
            if (R == "broken")
                return QByteArray("caf\xc3");
            return QByteArray("caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad");
        });
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("x")), QStringLiteral("caf\u00e9 \u20ac ?"));
        TStandardErrorCapture Captured;
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("empty")), QString());
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("silent")), QString());
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("broken")), QString());
        QCOMPARE(Captured.Lines(),
                 QStringList({QStringLiteral("DROVANA: Sending Message = empty"),
                              QStringLiteral("DROVANA: Reply Received (SendMessage - empty)"),
                              QStringLiteral("DROVANA: Sending Message = silent"),
                              QStringLiteral("DROVANA: Sending Message = broken"),
                              QStringLiteral("DROVANA: Reply received: ")}));
        // The request travels as UTF-8.
        FClient.SendHelperMessage(QStringLiteral("\u00e9\u4e2d"));
        // The helper sees the UTF-8 bytes of é followed by 中.
        QCOMPARE(Helper.Requests().last(), QByteArray("\xc3\xa9\xe4\xb8\xad"));
    }

    // Of the seven shares, four qualify. nas.local is enabled and mounts on appearance.
    // disabled.local is off in the menu. stopped.local has AutoMountOnAppearStop set. plain.local
    // neither mounts on appearance nor is SSH. The two SSH shares count because SSH polling is on.
    // files.local mounts on appearance.
    void checklist() {
        TFakeHelper Helper;
        TNetworkShares Shares;
        Shares << Share(QStringLiteral("nas.local"), stSMB, true, true);
        Shares << Share(QStringLiteral("disabled.local"), stSMB, false, true);
        Shares << Share(QStringLiteral("stopped.local"), stNFS, true, true, true);
        Shares << Share(QStringLiteral("plain.local"), stSMB, true, false);
        TNetworkShare Ssh = Share(QStringLiteral("shell.local"), stSSH, true, false);
        Ssh.Username = QStringLiteral("bob");
        Ssh.Password = QStringLiteral("secret");
        Shares << Ssh;
        TNetworkShare SshNoPassword = Share(QStringLiteral("10.0.0.9"), stSSH, true, false);
        SshNoPassword.Username = QStringLiteral("carol");
        Shares << SshNoPassword;
        TNetworkShare WithLogin = Share(QStringLiteral("files.local"), stWebDav, true, true);
        WithLogin.Username = QStringLiteral("dave");
        WithLogin.Password = QStringLiteral("pw");
        Shares << WithLogin;

        // The first flag turns SSH polling on and the second marks the client as offline (see
        // offlineSendsNothing). CLEARLIST always precedes NEWLIST.
        FClient.UpdateHelperChecklist(Shares, true, false);
        // Only SSH shares send their user name. files.local sends an empty name even though it has
        // one. SSHPASSWORD only says whether a password exists.
        QCOMPARE(Helper.Requests(),
                 QList<QByteArray>({"CLEARLIST", "NEWLIST\nCOUNT=4\n"
                                                 "URL0=nas.local\nSSHUSERNAME0=\nSSHPASSWORD0=FALSE\n"
                                                 "URL1=shell.local\nSSHUSERNAME1=bob\nSSHPASSWORD1=TRUE\n"
                                                 "URL2=10.0.0.9\nSSHUSERNAME2=carol\nSSHPASSWORD2=FALSE\n"
                                                 "URL3=files.local\nSSHUSERNAME3=\nSSHPASSWORD3=FALSE\n"}));
        // The password text itself never leaves the client.
        QVERIFY(!Helper.Requests().last().contains("secret"));
        QCOMPARE(FLog,
                 QStringList({
                     QStringLiteral("[t] Helper Tool: Clear checklist (OK)"),
                     QStringLiteral("[t] Helper Tool: Updating checklist for monitoring SSH connections and "
                                    "Server Appearance"),
                     QStringLiteral("          - [SHARE] URL: nas.local (user: )"),
                     QStringLiteral("          - [SSH  ] URL: shell.local (user: bob)"),
                     QStringLiteral("          - [SSH  ] URL: 10.0.0.9 (user: carol)"),
                     QStringLiteral("          - [SHARE] URL: files.local (user: dave)"),
                     QStringLiteral("          Counted 4 network devices\n"),
                     QStringLiteral("[t] Helper Tool: Uploaded new checklist"),
                 }));

        // With SSH polling off, an SSH share counts only when it mounts on appearance.
        FLog.clear();
        // Ssh does not mount on appearance and drops out. SshNoPassword, flagged below, stays and
        // is renumbered to index 0, giving COUNT=1.
        Shares = {Ssh, SshNoPassword};
        Shares[1].AutoMountOnAppear = true;
        FClient.UpdateHelperChecklist(Shares, false, false);
        QCOMPARE(Helper.Requests().last(), QByteArray("NEWLIST\nCOUNT=1\nURL0=10.0.0.9\nSSHUSERNAME0=carol\n"
                                                      "SSHPASSWORD0=FALSE\n"));
    }

    // A session without a user name logs in under this account's name: the helper is given that
    // name, so that it looks for the session instead of pinging the server. The log shows the share.
    void sessionWithoutAUserName() {
        TFakeHelper Helper;
        // The expected user name is read from the account of the running user, so the test passes
        // under any login.
        const passwd* Account = ::getpwuid(::getuid());
        QVERIFY(Account);
        TNetworkShares Shares{Share(QStringLiteral("shell.local"), stSSH, true, false)};
        FClient.UpdateHelperChecklist(Shares, true, false);
        // The request carries the account name, while the log shows the share's own empty user
        // field.
        QCOMPARE(Helper.Requests().last(), QByteArray("NEWLIST\nCOUNT=1\nURL0=shell.local\nSSHUSERNAME0=") +
                                               Account->pw_name + "\nSSHPASSWORD0=FALSE\n");
        QVERIFY(FLog.contains(QStringLiteral("          - [SSH  ] URL: shell.local (user: )")));
    }

    // Neither share qualifies: plain.local does not mount on appearance, and ssh.local is disabled
    // in the menu despite its flag. The old list is still cleared, but no NEWLIST follows.
    void emptyChecklistStillClears() {
        TFakeHelper Helper;
        TNetworkShares Shares = {Share(QStringLiteral("plain.local"), stSMB, true, false),
                                 Share(QStringLiteral("ssh.local"), stSSH, false, true)};
        FClient.UpdateHelperChecklist(Shares, true, false);
        QCOMPARE(Helper.Requests(), QList<QByteArray>({"CLEARLIST"}));
        QCOMPARE(FLog.last(), QStringLiteral("[t] Helper Tool: Checklist empty"));
    }

    // Offline, nothing at all is sent, not even CLEARLIST, and nothing is logged.
    void offlineSendsNothing() {
        TFakeHelper Helper;
        FClient.UpdateHelperChecklist({Share(QStringLiteral("nas.local"), stSMB, true, true)}, true, true);
        QVERIFY(Helper.Requests().isEmpty());
        QVERIFY(FLog.isEmpty());
    }

    // A newline in the URL or in the user name would let a value add its own lines, such as
    // COUNT=9 or URL0=evil. Such shares are dropped, and the log names them by MenuName. The
    // remaining share becomes index 0 with COUNT=1.
    void lineBreaksAreRefused() {
        TFakeHelper Helper;
        TNetworkShare Ssh = Share(QStringLiteral("shell.local"), stSSH, true, true);
        Ssh.MenuName = QStringLiteral("Shell");
        Ssh.Username = QStringLiteral("bob\nURL0=evil");
        TNetworkShares Shares = {Share(QStringLiteral("nas.local\nCOUNT=9"), stSMB, true, true), Ssh,
                                 Share(QStringLiteral("good.local"), stSMB, true, true)};
        Shares[0].MenuName = QStringLiteral("NAS");
        FClient.UpdateHelperChecklist(Shares, true, false);
        QCOMPARE(Helper.Requests().last(),
                 QByteArray("NEWLIST\nCOUNT=1\nURL0=good.local\nSSHUSERNAME0=\nSSHPASSWORD0=FALSE\n"));
        QVERIFY(FLog.contains(
            QStringLiteral("[t] Helper Tool: \"NAS\" left out of the checklist: its address or user "
                           "name holds a line break or control character")));
        QVERIFY(FLog.contains(
            QStringLiteral("[t] Helper Tool: \"Shell\" left out of the checklist: its address or "
                           "user name holds a line break or control character")));
    }

    // A checklist of 2000 shares with everyday names goes out whole; one larger than the
    // helper takes is not sent, and the log says why.
    void largeChecklists_data() {
        QTest::addColumn<int>("shares");
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<bool>("sent");
        // A rough size per entry is URL line plus SSHUSERNAME line plus SSHPASSWORD line. With
        // 40-character names that is about 8+41+16+12+22 = 99 bytes, or about 198000 for 2000
        // shares, under 393216. With 100-character names it is about 159 bytes, or about 477000
        // for 3000 shares, over the limit.
        QTest::newRow("2000 shares") << 2000 << 40 << true;
        QTest::newRow("3000 shares") << 3000 << 100 << false;
    }
    void largeChecklists() {
        QFETCH(int, shares);
        QFETCH(int, nameLength);
        QFETCH(bool, sent);
        TFakeHelper Helper;
        TNetworkShares Shares;
        for (int I = 0; I < shares; ++I) {
            // rightJustified pads on the left with 's' up to nameLength. For example,
            // "7.example.lan" (13 characters) gets 27 leading 's' to reach 40.
            TNetworkShare Ssh =
                Share(QStringLiteral("%1.example.lan").arg(I).rightJustified(nameLength, QLatin1Char('s')),
                      stSSH, true, false);
            Ssh.Username = QStringLiteral("someone%1").arg(I);
            Shares << Ssh;
        }
        FClient.UpdateHelperChecklist(Shares, true, false);
        const QString Counted = QStringLiteral("          Counted %1 network devices\n").arg(shares);
        // The Counted line is second to last, just before the upload result line, in both rows.
        QCOMPARE(FLog.mid(FLog.size() - 2, 1), QStringList({Counted}));
        if (sent) {
            QCOMPARE(Helper.Requests().size(), 2);
            QCOMPARE(FLog.last(), QStringLiteral("[t] Helper Tool: Uploaded new checklist"));
            // The test expects the helper's status reply to hold one line plus two lines per
            // share, which shows that the whole list arrived.
            QCOMPARE(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS")).count(QLatin1Char('\n')),
                     1 + 2 * shares);
        } else {
            // Only CLEARLIST goes out, so the helper ends with an empty list. The error text gives
            // the byte size and the 393216 limit.
            QCOMPARE(Helper.Requests(), QList<QByteArray>({"CLEARLIST"}));
            QVERIFY2(FLog.last().startsWith(QStringLiteral(
                         "[t] Helper Tool: Error uploading checklist (the list of 3000 servers takes ")),
                     qPrintable(FLog.last()));
            QVERIFY2(FLog.last().endsWith(QStringLiteral(
                         " bytes; the helper takes at most 393216, so it watches none of them)")),
                     qPrintable(FLog.last()));
        }
    }

    // The helper closes the connection of a program it does not serve without a word; the
    // client says which program it serves, as recorded when it was installed.
    void refusedProgramIsExplained() {
        const QString Record = FDir.filePath(QStringLiteral("authorized-client"));
        QFile File(Record);
        QVERIFY(File.open(QIODevice::WriteOnly));
        // The record names another executable and user, so the refusal message can show both
        // sides.
        File.write("Executable=/opt/drovana/old/drovana\nUser=1000\n");
        File.close();
        qputenv("DROVANA_HELPER_CLIENT_FILE", Record.toUtf8());
        // This helper never answers any request, which the client reads as a refusal when a record
        // exists.
        TFakeHelper Helper([](const QByteArray&) -> std::optional<QByteArray> { return std::nullopt; });
        // pkexec is made to fail, and its argument file is deleted, so the check after the
        // connection attempt can prove no installation was tried.
        MakePkexec(1);
        QFile::remove(FDir.filePath(QStringLiteral("pkexec.args")));
        // Built from the record on one side and from the client's own executable and the real uid
        // on the other.
        const QString Expected = QStringLiteral("Helper Tool refuses this program: it answers only "
                                                "/opt/drovana/old/drovana of user 1000 (this is ") +
                                 FClient.ClientExecutable + QStringLiteral(" of user ") +
                                 QString::number(::getuid()) + QLatin1Char(')');
        TStandardErrorCapture Captured;
        QVERIFY(!FClient.ConnectHelperTool());
        QCOMPARE(FLog, QStringList({QStringLiteral("[t] ") + Expected}));
        QCOMPARE(FClient.HelperRefusal(), Expected);
        QVERIFY(Captured.Lines().contains(QStringLiteral("DROVANA: ") + Expected));
        // No installation was tried: the helper is there.
        QVERIFY(!QFile::exists(FDir.filePath(QStringLiteral("pkexec.args"))));
        // Unset so that later tests do not find the record.
        qunsetenv("DROVANA_HELPER_CLIENT_FILE");

        // Once it answers again, the refusal is forgotten.
        TFakeHelper Answering;
        // A successful connection clears the refusal stored by the earlier attempt.
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(FClient.HelperRefusal(), QString());
    }

    void rejectedChecklistIsLogged() {
        // CLEARLIST succeeds and NEWLIST is rejected. The rejection text is logged inside the
        // error line.
        TFakeHelper Helper([](const QByteArray& R) -> std::optional<QByteArray> {
            return R == "CLEARLIST" ? QByteArray("OK") : QByteArray("LIST ERROR: Invalid list");
        });
        FClient.UpdateHelperChecklist({Share(QStringLiteral("nas.local"), stSMB, true, true)}, true, false);
        QCOMPARE(FLog.last(),
                 QStringLiteral("[t] Helper Tool: Error uploading checklist (LIST ERROR: Invalid list)"));
    }

    void waitingForTheHelper() {
        {
            QElapsedTimer Clock;
            Clock.start();
            // The argument is in seconds. The elapsed time between 1000 and 2000 ms shows the wait
            // is neither cut short nor much extended.
            QVERIFY(!FClient.WaitForHelperTool(1));
            QVERIFY(Clock.elapsed() >= 1000 && Clock.elapsed() < 2000);
            QCOMPARE(FLog.count(QStringLiteral("[t] Checking if Helper Tool is Responding")),
                     FLog.size() - 1);
            // Every line but the last is a check, so the bounds allow four to six attempts in one
            // second.
            QVERIFY(FLog.size() >= 5 && FLog.size() <= 7);
            QCOMPARE(FLog.last(), QStringLiteral("[t]  -> Helper Tool is not Responding"));
        }
        FLog.clear();
        TFakeHelper Helper;
        // A helper that is present answers the first check, so exactly two lines are logged.
        QVERIFY(FClient.WaitForHelperTool(2));
        QCOMPARE(FLog, QStringList({QStringLiteral("[t] Checking if Helper Tool is Responding"),
                                    QStringLiteral("[t]  -> Helper Tool Responded!")}));
        // Only the port is tried; nothing is sent.
        QVERIFY(Helper.Requests().isEmpty());
    }

    // The rows map pkexec's exit status. 0 means installed. 126 and 127 both log as an
    // authentication failure, with the real status shown in the stderr line. Any other status
    // reports the installer's stderr text.
    void installing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("systemLogLine");
        QTest::newRow("installed") << 0 << true << QStringLiteral("[t] Helper Tool installed")
                                   << QStringLiteral("DROVANA: Helper Tool Installed");
        QTest::newRow("dismissed") << 126 << false
                                   << QStringLiteral(
                                          "[t] Helper Tool Installation: Error - Authentication Failed (1)")
                                   << QStringLiteral("DROVANA: Authentication Failed (Error 126)");
        QTest::newRow("not authorised")
            << 127 << false
            << QStringLiteral("[t] Helper Tool Installation: Error - Authentication Failed (1)")
            << QStringLiteral("DROVANA: Authentication Failed (Error 127)");
        QTest::newRow("installer failed")
            << 1 << false << QStringLiteral("[t] Helper Installation: Error - Failed to install Helper Tool")
            << QStringLiteral("DROVANA: Helper Install Failed (Error: no room)");
    }

    void installing() {
        QFETCH(int, status);
        QFETCH(bool, installed);
        QFETCH(QString, logLine);
        QFETCH(QString, systemLogLine);
        // "no room" is written by every row's script, but only the installer-failed row shows it.
        MakePkexec(status, QStringLiteral("no room"));
        TStandardErrorCapture Captured;
        QCOMPARE(FClient.InstallHelperTool(), installed);
        QCOMPARE(FLog, QStringList({logLine}));
        QCOMPARE(Captured.Lines(),
                 QStringList({QStringLiteral("DROVANA: Trying to install Helper tool"), systemLogLine}));
        QFile Args(FDir.filePath(QStringLiteral("pkexec.args")));
        QVERIFY(Args.open(QIODevice::ReadOnly));
        // pkexec is given the installer, then --client and the client executable, each as a
        // separate argument.
        QCOMPARE(QString::fromUtf8(Args.readAll()),
                 QStringLiteral("/opt/drovana/drovana-helper-install\n--client\n") +
                     FClient.ClientExecutable + QStringLiteral("\n"));
        // ClientExecutable is the resolved path of the running test binary.
        QCOMPARE(FClient.ClientExecutable, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    }

    void connectingToARunningHelper() {
        TFakeHelper Helper;
        // pkexec would fail here, so success must come from the existing helper. The only request
        // is GETVERSION, and nothing is logged.
        MakePkexec(1);
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(Helper.Requests(), QList<QByteArray>({"GETVERSION"}));
        QVERIFY(FLog.isEmpty());
    }

    void connectingWithoutAHelper() {
        // With no helper, the client waits, installs through a pkexec that exits 126, and then
        // gives up. Only the last three lines are compared because the number of check lines
        // varies.
        MakePkexec(126);
        QVERIFY(!FClient.ConnectHelperTool());
        QCOMPARE(
            FLog.mid(FLog.size() - 3),
            QStringList({QStringLiteral("[t]  -> Helper Tool is not Responding"),
                         QStringLiteral("[t] Helper Tool Installation: Error - Authentication Failed (1)"),
                         QStringLiteral("[t] Failed to Install and/or Connect to Helper Tool")}));
    }
};

// Runs the tests with a non-GUI application object, since nothing here needs a display.
QTEST_GUILESS_MAIN(TestHelperClient)
#include "test_helperclient.moc"
