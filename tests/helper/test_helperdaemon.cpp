// The real helper daemon, started by the test on a socket of its own and driven by the
// application's own client code, inside a network namespace of the test's own.

#include "helperclient.h"
#include "messageport.h"
#include "processrunner.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Label = QStringLiteral("com.quillbrook.DrovanaHelper");
const QString HelperProgram = QStringLiteral(DROVANA_TEST_HELPER_PATH);

QString SelfPath() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

bool Run(const QString& Program, const QStringList& Arguments, QString* Output = nullptr) {
    const TProcessResult R = RunProcess(Program, Arguments, 20000);
    if (Output)
        *Output = QString::fromUtf8(R.Output + R.ErrorOutput);
    if (!R.Succeeded())
        qWarning("%s %s: %s %s", qPrintable(Program), qPrintable(Arguments.join(QLatin1Char(' '))),
                 R.Output.constData(), R.ErrorOutput.constData());
    return R.Succeeded();
}

// The statuses of a LISTSTATUS reply by entry number.
QStringList Statuses(const QString& Reply) {
    QStringList Result;
    for (const QString& Line : Reply.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (Line.startsWith(QLatin1String("STATUS")))
            Result << Line.section(QLatin1Char('='), 1);
    return Result;
}

TNetworkShare Server(const QString& Url, TNetworkShareType Type = stSMB, const QString& User = QString(),
                     const QString& Password = QString()) {
    TNetworkShare S;
    InitShare(S);
    S.URL = Url;
    S.MenuName = Url;
    S.ShareType = Type;
    S.Username = User;
    S.Password = Password;
    S.isEnabledInMenu = true;
    S.AutoMountOnAppear = Type != stSSH;
    return S;
}

// A process whose arguments look like an SSH session, the program's name first as a real ssh shows
// it: a shell waiting in its read builtin, so that it has no child process to leave behind when it
// is killed.
QProcess* StartSession(QObject* Parent, const QStringList& Command, const QStringList& Prefix = {}) {
    auto* P = new QProcess(Parent);
    QStringList Arguments = Prefix;
    Arguments << QStringLiteral("/bin/bash") << QStringLiteral("-c")
              << QStringLiteral("exec -a \"$0\" /bin/sh -c 'read line' \"$@\"") << Command;
    P->start(Arguments.takeFirst(), Arguments);
    P->waitForStarted();
    return P;
}

void StopProcess(QProcess* P) {
    if (P->state() != QProcess::NotRunning) {
        ::kill(pid_t(P->processId()), SIGKILL);
        P->waitForFinished(5000);
    }
}

} // namespace

class TestHelperDaemon : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FRecord;
    QProcess* FHelper = nullptr;
    THelperClient FClient;
    QStringList FLog;
    pid_t FPeerNamespace = 0;
    int FUnanswered = 0;

    QProcessEnvironment HelperEnvironment(const QString& PortDir) {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("DROVANA_MESSAGE_PORT_DIR"), PortDir);
        Env.insert(QStringLiteral("DROVANA_HELPER_CLIENT_FILE"), FRecord);
        return Env;
    }

    bool WaitForPort(const QString& Path, int TimeoutMs = 3000) {
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < TimeoutMs) {
            if (TRemoteMessagePort::CreateAt(Path))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Started through Prefix (a program that runs the helper), when given; with ErrorFile, what
    // the helper writes to its standard error goes there.
    void StartHelper(const QString& Path = QString(), const QStringList& Prefix = {},
                     const QString& ErrorFile = QString()) {
        FHelper = new QProcess(this);
        QProcessEnvironment Env = HelperEnvironment(FDir.path());
        if (!Path.isEmpty())
            Env.insert(QStringLiteral("PATH"), Path);
        FHelper->setProcessEnvironment(Env);
        FHelper->setProcessChannelMode(ErrorFile.isEmpty() ? QProcess::ForwardedChannels
                                                           : QProcess::ForwardedOutputChannel);
        if (!ErrorFile.isEmpty())
            FHelper->setStandardErrorFile(ErrorFile);
        QStringList Arguments = Prefix;
        Arguments << HelperProgram;
        FHelper->start(Arguments.takeFirst(), Arguments);
        QVERIFY2(FHelper->waitForStarted(), qPrintable(FHelper->errorString()));
        QVERIFY(WaitForPort(MessagePortPath(Label)));
    }

    // Polls LISTSTATUS until the statuses are as expected. Requests that got no reply within the
    // application's own wait are counted in FUnanswered.
    bool WaitForStatuses(const QStringList& Expected, int TimeoutMs = 10000) {
        QElapsedTimer Clock;
        Clock.start();
        QStringList Seen;
        while (Clock.elapsed() < TimeoutMs) {
            const QString Reply = FClient.SendHelperMessage(QStringLiteral("LISTSTATUS"));
            FUnanswered += Reply.isEmpty();
            Seen = Statuses(Reply);
            if (Seen == Expected)
                return true;
            QThread::msleep(200);
        }
        qWarning("statuses seen: %s", qPrintable(Seen.join(QLatin1Char(' '))));
        return false;
    }

    // A folder with a ping that calls every server online and leaves the file fake-ping-ran
    // behind in the test's folder when it runs.
    QString FakePingFolder() {
        const QString Bin = FDir.filePath(QStringLiteral("bin"));
        const QString Marker = FDir.filePath(QStringLiteral("fake-ping-ran"));
        if (!TestSupport::WriteFileInFolders(Bin + QStringLiteral("/ping"), "#!/bin/sh\ntouch '" +
                                                                                QFile::encodeName(Marker) +
                                                                                "'\nexit 0\n") ||
            !QFile::setPermissions(Bin + QStringLiteral("/ping"),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            qWarning("cannot make the fake ping");
        return Bin;
    }

    static bool WriteSetting(const char* Path, const QByteArray& Value) {
        QFile File{QLatin1String(Path)};
        return File.open(QIODevice::WriteOnly) && File.write(Value) == Value.size();
    }

    int SendAs(const QStringList& Prefix, const QString& Program, const QString& Request, QString* Reply) {
        QProcess P;
        QStringList Arguments = Prefix;
        Arguments << Program << QStringLiteral("--send") << Request;
        P.start(Arguments.takeFirst(), Arguments);
        P.waitForFinished(10000);
        *Reply = QString::fromUtf8(P.readAllStandardOutput());
        return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(::geteuid() == 0,
                        QStringLiteral("the helper runs as root and the test needs namespaces"));
        for (const char* Tool : {"ip", "nsenter", "unshare", "setpriv", "systemd-socket-activate", "ping"})
            DROVANA_REQUIRE(!TestSupport::FindProgram(QLatin1String(Tool)).isEmpty(),
                            QStringLiteral("%1 is missing").arg(QLatin1String(Tool)));
        // A network of this test's own: its addresses and links are made and taken away here.
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET)");
        QVERIFY(Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                           QStringLiteral("lo"), QStringLiteral("up")}));

        QVERIFY(FDir.isValid());
        // Other users must reach the socket, so that the helper itself has to turn them away.
        QVERIFY(QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                       QFileDevice::ExeGroup));
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        FRecord = FDir.filePath(QStringLiteral("authorized-client"));
        // Where the clients that this test starts read whom the helper serves.
        qputenv("DROVANA_HELPER_CLIENT_FILE", FRecord.toUtf8());
        QFile Record(FRecord);
        QVERIFY(Record.open(QIODevice::WriteOnly));
        Record.write("Executable=" + QFile::encodeName(SelfPath()) +
                     "\nUser=" + QByteArray::number(::getuid()) + "\n");
        Record.close();
        FClient.SetLog([this](const QString& M, bool) { FLog << M; });
    }

    void init() {
        FLog.clear();
        StartHelper();
    }

    void cleanup() {
        if (FHelper) {
            if (FHelper->state() != QProcess::NotRunning) {
                ::kill(pid_t(FHelper->processId()), SIGTERM);
                if (!FHelper->waitForFinished(5000)) {
                    FHelper->kill();
                    FHelper->waitForFinished(5000);
                }
            }
            delete FHelper;
            FHelper = nullptr;
        }
        if (FPeerNamespace > 0) {
            ::kill(FPeerNamespace, SIGKILL);
            FPeerNamespace = 0;
        }
    }

    void cleanupTestCase() { cleanup(); }

    void versionAndConnection() {
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("ACTIVE")), QStringLiteral("NO"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS")), QStringLiteral("EMPTY LIST"));
        QVERIFY(FLog.isEmpty());
    }

    void reachableServersAreOnline() {
        FClient.UpdateHelperChecklist({Server(QStringLiteral("127.0.0.1")),
                                       Server(QStringLiteral("localhost")), Server(QStringLiteral("-c1"))},
                                      true, false);
        QCOMPARE(FLog.last(), QStringLiteral("Helper Tool: Uploaded new checklist"));
        QCOMPARE(Statuses(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS"))).size(), 3);
        QVERIFY(
            WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("ONLINE"), QStringLiteral("OFFLINE")}));
    }

    // A ping first in the search path that calls every server online: the helper, running as
    // root, never uses it.
    void pingIsNeverTakenFromTheSearchPath() {
        cleanup();
        const QString Bin = FakePingFolder();
        const QString Marker = FDir.filePath(QStringLiteral("fake-ping-ran"));
        StartHelper(Bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        // Nothing answers there in this test's own network.
        FClient.UpdateHelperChecklist({Server(QStringLiteral("169.254.77.9"))}, true, false);
        QVERIFY(WaitForStatuses({QStringLiteral("OFFLINE")}));
        QVERIFY(!QFile::exists(Marker));
    }

    // Where the helper may not use raw sockets, it says so once and checks each server with a ping
    // process as before, never with a ping from the search path.
    void withoutRawSocketsPingIsRun() {
        cleanup();
        // ping may not use raw sockets there either: a copy of it without its file capabilities
        // takes its place, and the datagram sockets for echo requests that this network lets root
        // use serve it instead.
        const QString Copy = FDir.filePath(QStringLiteral("ping-without-capabilities"));
        QFile::remove(Copy);
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/ping"), Copy));
        TestSupport::TFileStandIn Ping(QStringLiteral("/usr/bin/ping"), Copy);
        QVERIFY2(Ping.ErrorText().isEmpty(), qPrintable(Ping.ErrorText()));
        QVERIFY(WriteSetting("/proc/sys/net/ipv4/ping_group_range", "0 0"));
        const QString Bin = FakePingFolder();
        const QString Errors = FDir.filePath(QStringLiteral("helper-errors"));
        StartHelper(Bin + QLatin1Char(':') + qEnvironmentVariable("PATH"),
                    {QStringLiteral("setpriv"), QStringLiteral("--bounding-set"), QStringLiteral("-net_raw")},
                    Errors);

        FClient.UpdateHelperChecklist(
            {Server(QStringLiteral("127.0.0.1")), Server(QStringLiteral("169.254.77.9"))}, true, false);
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("OFFLINE")}));
        // Passes after the first do not say it again.
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("FORCEUPDATEALL")), QStringLiteral("OK"));
        QThread::msleep(3500);
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("OFFLINE")}));
        const QString Said = QString::fromUtf8(TestSupport::ReadFile(Errors));
        QCOMPARE(Said.count(QLatin1String("servers are checked with /usr/bin/ping instead")), 1);
        QVERIFY2(Said.contains(QLatin1String("raw ICMP socket: Operation not permitted")), qPrintable(Said));
        QVERIFY(!QFile::exists(FDir.filePath(QStringLiteral("fake-ping-ran"))));
        QVERIFY(WriteSetting("/proc/sys/net/ipv4/ping_group_range", "1 0"));
    }

    // A name whose name server never answers: the helper goes on answering, the other server's
    // state comes meanwhile, and the name counts as away once its lookup has had its time.
    void aNameLookupThatHangsHoldsUpNothing() {
        // A name server that takes questions and never answers them.
        const int Silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(Silent >= 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(53);
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(Silent, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
        TestSupport::TFileStandIn Resolver(QStringLiteral("/etc/resolv.conf"),
                                           FDir.filePath(QStringLiteral("resolv.conf")),
                                           "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
        QVERIFY2(Resolver.ErrorText().isEmpty(), qPrintable(Resolver.ErrorText()));
        // Started again, so that it reads the name server from the stand-in.
        cleanup();
        StartHelper();

        FUnanswered = 0;
        FClient.UpdateHelperChecklist(
            {Server(QStringLiteral("127.0.0.1")), Server(QStringLiteral("drovana-hangs.test"))}, true, false);
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("NEW")}));
        pollfd Asked{Silent, POLLIN, 0};
        QCOMPARE(::poll(&Asked, 1, 10000), 1);
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("OFFLINE")}, 20000));
        QCOMPARE(FUnanswered, 0);
        ::close(Silent);
    }

    void aServerThatGoesAwayIsOfflineAfterForcing() {
        // A peer in a second namespace behind a veth pair; taking our end down makes it unreachable.
        auto* Holder = new QProcess(this);
        Holder->start(QStringLiteral("unshare"),
                      {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("300")});
        QVERIFY(Holder->waitForStarted());
        FPeerNamespace = pid_t(Holder->processId());
        QThread::msleep(100);
        const QString Pid = QString::number(FPeerNamespace);
        auto InPeer = [&Pid](const QStringList& Command) {
            return Run(QStringLiteral("nsenter"),
                       QStringList{QStringLiteral("-t"), Pid, QStringLiteral("-n"), QStringLiteral("ip")} +
                           Command);
        };
        QVERIFY(Run(QStringLiteral("ip"),
                    {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("drvh0"),
                     QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                     QStringLiteral("name"), QStringLiteral("drvh1"), QStringLiteral("netns"), Pid}));
        QVERIFY(Run(QStringLiteral("ip"),
                    {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.77.1/30"),
                     QStringLiteral("dev"), QStringLiteral("drvh0")}));
        QVERIFY(Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                           QStringLiteral("drvh0"), QStringLiteral("up")}));
        QVERIFY(InPeer({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.77.2/30"),
                        QStringLiteral("dev"), QStringLiteral("drvh1")}));
        QVERIFY(InPeer(
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("drvh1"), QStringLiteral("up")}));
        QVERIFY(InPeer(
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}));

        FClient.UpdateHelperChecklist(
            {Server(QStringLiteral("127.0.0.1")), Server(QStringLiteral("169.254.77.2"))}, true, false);
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("ONLINE")}));

        QVERIFY(Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                           QStringLiteral("drvh0"), QStringLiteral("down")}));
        // An online server is not pinged again until the helper is told to.
        QThread::msleep(2500);
        QCOMPARE(Statuses(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS"))),
                 QStringList({QStringLiteral("ONLINE"), QStringLiteral("ONLINE")}));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("FORCEUPDATEALL")), QStringLiteral("OK"));
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("OFFLINE")}));

        // Back again: an offline server is pinged on every pass.
        QVERIFY(Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                           QStringLiteral("drvh0"), QStringLiteral("up")}));
        QVERIFY(WaitForStatuses({QStringLiteral("ONLINE"), QStringLiteral("ONLINE")}));
        StopProcess(Holder);
        FPeerNamespace = 0;
    }

    // Servers that are away hold up neither the answers nor the servers after them in the list:
    // they are pinged side by side, and one that comes back is seen in the next pass. One after
    // the other, their pings would take well over the minute given here.
    void manyServersAway() {
        // Nobody is behind this link: its other end has no address, so no address there answers.
        for (const QStringList& Command :
             {QStringList{QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("drvw0"),
                          QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                          QStringLiteral("name"), QStringLiteral("drvw1")},
              QStringList{QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.78.1/24"),
                          QStringLiteral("dev"), QStringLiteral("drvw0")},
              QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("drvw1"),
                          QStringLiteral("up")},
              QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("drvw0"),
                          QStringLiteral("up")}})
            QVERIFY(Run(QStringLiteral("ip"), Command));
        TNetworkShares List;
        QStringList Expected;
        for (int I = 10; I < 110; ++I) {
            List << Server(QStringLiteral("169.254.78.%1").arg(I));
            Expected << QStringLiteral("OFFLINE");
        }
        List << Server(QStringLiteral("127.0.0.1"));
        Expected << QStringLiteral("ONLINE");
        FUnanswered = 0;
        FClient.UpdateHelperChecklist(List, true, false);
        QVERIFY(WaitForStatuses(Expected, 60000));

        // It comes back: the address is now this host's own.
        QVERIFY(Run(QStringLiteral("ip"),
                    {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.78.50/32"),
                     QStringLiteral("dev"), QStringLiteral("drvw0")}));
        Expected[40] = QStringLiteral("ONLINE");
        QVERIFY(WaitForStatuses(Expected, 60000));
        QCOMPARE(FUnanswered, 0);
        QVERIFY(Run(QStringLiteral("ip"),
                    {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("drvw0")}));
    }

    void sshSessionsOfTheClientUser() {
        FClient.UpdateHelperChecklist(
            {Server(QStringLiteral("127.0.0.1"), stSSH, QStringLiteral("tester")),
             Server(QStringLiteral("127.0.0.1"), stSSH, QStringLiteral("passer"), QStringLiteral("secret")),
             Server(QStringLiteral("127.0.0.1"), stSSH, QStringLiteral("other")),
             Server(QStringLiteral("127.0.0.1"), stSSH, QStringLiteral("ester"))},
            true, false);
        QVERIFY(WaitForStatuses(QStringList(4, QStringLiteral("SSHINACTIVE"))));

        QList<QProcess*> Sessions;
        Sessions << StartSession(this, {QStringLiteral("ssh"), QStringLiteral("tester@127.0.0.1")});
        Sessions << StartSession(this, {QStringLiteral("sshpass"), QStringLiteral("-e"),
                                        QStringLiteral("ssh"), QStringLiteral("passer@127.0.0.1")});
        // Another user's session does not count for the client's user.
        Sessions << StartSession(this, {QStringLiteral("ssh"), QStringLiteral("other@127.0.0.1")},
                                 {QStringLiteral("setpriv"), QStringLiteral("--reuid"),
                                  QStringLiteral("65534"), QStringLiteral("--regid"), QStringLiteral("65534"),
                                  QStringLiteral("--clear-groups")});
        for (QProcess* P : Sessions)
            QCOMPARE(P->state(), QProcess::Running);
        QVERIFY(WaitForStatuses({QStringLiteral("SSHACTIVE"), QStringLiteral("SSHACTIVE"),
                                 QStringLiteral("SSHINACTIVE"), QStringLiteral("SSHINACTIVE")}));
        for (QProcess* P : Sessions)
            StopProcess(P);
        QVERIFY(WaitForStatuses(QStringList(4, QStringLiteral("SSHINACTIVE"))));
        qDeleteAll(Sessions);
    }

    void othersGetNoReplyAndChangeNothing() {
        FClient.UpdateHelperChecklist({Server(QStringLiteral("127.0.0.1"))}, true, false);
        QString Reply;
        // The same program as the same user is answered (so the refusals below are not accidents).
        QCOMPARE(SendAs({}, SelfPath(), QStringLiteral("GETVERSION"), &Reply), 0);
        QCOMPARE(Reply, QStringLiteral("VERSION 1.0"));

        const QStringList OtherUser = {QStringLiteral("setpriv"), QStringLiteral("--reuid"),
                                       QStringLiteral("65534"),   QStringLiteral("--regid"),
                                       QStringLiteral("65534"),   QStringLiteral("--clear-groups")};
        const QString Copy = FDir.filePath(QStringLiteral("copy-of-the-client"));
        QVERIFY(QFile::copy(SelfPath(), Copy));
        for (const QString& Request : {QStringLiteral("CLEARLIST"), QStringLiteral("QUITHELPER"),
                                       QStringLiteral("NEWLIST\nCOUNT=1\nURL0=evil\n\n\n")}) {
            QCOMPARE(SendAs(OtherUser, SelfPath(), Request, &Reply), 3);
            QCOMPARE(Reply, QString());
            QCOMPARE(SendAs({}, Copy, Request, &Reply), 3);
            QCOMPARE(Reply, QString());
        }
        // A moved or rebuilt application is told which program the helper serves.
        QCOMPARE(SendAs({}, Copy, QStringLiteral("--connect-tool"), &Reply), 4);
        QCOMPARE(Reply, QStringLiteral("Helper Tool refuses this program: it answers only ") + SelfPath() +
                            QStringLiteral(" of user 0 (this is ") + Copy + QStringLiteral(" of user 0)\n"));
        QThread::msleep(2500);
        QCOMPARE(FHelper->state(), QProcess::Running);
        const QString Status = FClient.SendHelperMessage(QStringLiteral("LISTSTATUS"));
        QVERIFY2(Status.startsWith(QLatin1String("COUNT=1\nURL0=127.0.0.1\n")), qPrintable(Status));
    }

    void oversizedAndMalformedRequests() {
        const int Max = 384 * 1024;
        auto Raw = [](const QByteArray& Data, std::optional<QByteArray>* Reply) {
            auto Port = TRemoteMessagePort::Create(Label);
            return Port ? Port->SendRequest(1, Data, 1.0, 1.0, Reply) : mpIsInvalid;
        };
        std::optional<QByteArray> Reply;
        QCOMPARE(Raw(QByteArray(Max + 1, 'A'), &Reply), mpBecameInvalid);
        QCOMPARE(Raw("GETVERSION\xff\xfe", &Reply), mpSuccess);
        QCOMPARE(*Reply, QByteArray("UNKNOWN COMMAND"));

        // A packet without a message id, a connection that says nothing, one closed at once.
        const QByteArray Path = QFile::encodeName(MessagePortPath(Label));
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
        int Fds[3];
        for (int& Fd : Fds) {
            Fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            QCOMPARE(::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
        }
        QCOMPARE(::send(Fds[0], "AB", 2, 0), ssize_t(2));
        ::close(Fds[2]);

        // The largest list the helper takes: as many entries as fit.
        QByteArray List = "NEWLIST\nCOUNT=XXXXX\n";
        int Count = 0;
        for (;;) {
            const QByteArray N = QByteArray::number(Count);
            const QByteArray Entry = "URL" + N + "=h\nSSHUSERNAME" + N + "=u\nSSHPASSWORD" + N + "=FALSE\n";
            if (List.size() + Entry.size() > Max)
                break;
            List += Entry;
            ++Count;
        }
        QVERIFY(Count >= 2000);
        List.replace("XXXXX", QByteArray::number(Count).rightJustified(5, '0'));
        QCOMPARE(Raw(List, &Reply), mpSuccess);
        QCOMPARE(*Reply, "LIST UPDATED: Counted " + QByteArray::number(Count) + " entries");
        QCOMPARE(Raw("LISTSTATUS", &Reply), mpSuccess);
        QCOMPARE(Reply->count('\n'), 1 + 2 * Count);
        QCOMPARE(Raw("CLEARLIST", &Reply), mpSuccess);

        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        char Buffer[8];
        QVERIFY(::recv(Fds[0], Buffer, sizeof Buffer, 0) <= 0);
        ::close(Fds[0]);
        ::close(Fds[1]);
        QCOMPARE(FHelper->state(), QProcess::Running);
    }

    void answersBetweenPassesToo() {
        // Spread over two cycles of the loop, pause included; none may wait for the next slice.
        QElapsedTimer Total;
        Total.start();
        qint64 Slowest = 0;
        int Answered = 0;
        while (Total.elapsed() < 4500) {
            QElapsedTimer One;
            One.start();
            Answered +=
                FClient.SendHelperMessage(QStringLiteral("GETVERSION")) == QLatin1String("VERSION 1.0");
            Slowest = std::max(Slowest, One.elapsed());
            QThread::msleep(90);
        }
        QVERIFY2(Slowest < 300, qPrintable(QString::number(Slowest)));
        QVERIFY(Answered >= 30);
    }

    // Started directly, nothing would start the helper again after it ended: QUITHELPER empties
    // its list and it goes on serving.
    void quitLeavesADirectlyStartedHelperServing() {
        FClient.UpdateHelperChecklist({Server(QStringLiteral("127.0.0.1"))}, true, false);
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("QUITHELPER")),
                 QStringLiteral("Quiting Helper Tool"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS")), QStringLiteral("EMPTY LIST"));
        // Past the end of the cycle in which it arrived.
        QVERIFY(!FHelper->waitForFinished(3000));
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QVERIFY(QFile::exists(MessagePortPath(Label)));
    }

    // The socket belongs to the recorded client's user: any other user cannot even connect, and
    // root, who can, is not answered.
    void otherUsersCannotConnect() {
        const QString Folder = FDir.filePath(QStringLiteral("nobody"));
        QVERIFY(QDir().mkpath(Folder));
        QVERIFY(QFile::setPermissions(Folder, QFile::permissions(FDir.path())));
        const QString Record = Folder + QStringLiteral("/authorized-client");
        QFile File(Record);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("Executable=" + QFile::encodeName(SelfPath()) + "\nUser=65534\n");
        File.close();
        QProcess Helper;
        QProcessEnvironment Env = HelperEnvironment(Folder);
        Env.insert(QStringLiteral("DROVANA_HELPER_CLIENT_FILE"), Record);
        Helper.setProcessEnvironment(Env);
        Helper.setProcessChannelMode(QProcess::ForwardedChannels);
        Helper.start(HelperProgram, {});
        QVERIFY(Helper.waitForStarted());
        const QString Socket = Folder + QLatin1Char('/') + Label + QStringLiteral(".sock");
        QVERIFY(WaitForPort(Socket));
        const QFileInfo Info(Socket);
        QCOMPARE(Info.ownerId(), uint(65534));
        QCOMPARE(Info.permissions() & 0x0777, QFileDevice::Permissions(0x0600));

        auto As = [&Folder](const char* Uid) {
            return QStringList{
                QStringLiteral("setpriv"), QStringLiteral("--reuid"),
                QLatin1String(Uid),        QStringLiteral("--regid"),
                QLatin1String(Uid),        QStringLiteral("--clear-groups"),
                QStringLiteral("env"),     QStringLiteral("DROVANA_MESSAGE_PORT_DIR=") + Folder};
        };
        QString Reply;
        QCOMPARE(SendAs(As("65534"), SelfPath(), QStringLiteral("GETVERSION"), &Reply), 0);
        QCOMPARE(Reply, QStringLiteral("VERSION 1.0"));
        QCOMPARE(SendAs(As("65533"), SelfPath(), QStringLiteral("--connect"), &Reply), 0);
        QCOMPARE(Reply, QStringLiteral("connect: Permission denied"));
        QCOMPARE(SendAs(As("65533"), SelfPath(), QStringLiteral("CLEARLIST"), &Reply), 3);
        // The application says why it gets no helper, and does not try to install one.
        QCOMPARE(SendAs(As("65533"), SelfPath(), QStringLiteral("--connect-tool"), &Reply), 4);
        QCOMPARE(Reply,
                 QStringLiteral("Helper Tool refuses this user: it answers only user 65534 (this is user "
                                "65533)\n"));
        qputenv("DROVANA_MESSAGE_PORT_DIR", Folder.toUtf8());
        std::optional<QByteArray> RootReply;
        auto Port = TRemoteMessagePort::CreateAt(Socket);
        const TMessagePortStatus RootStatus =
            Port ? Port->SendRequest(1, "GETVERSION", 1.0, 1.0, &RootReply) : mpIsInvalid;
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        QCOMPARE(RootStatus, mpBecameInvalid);
        ::kill(pid_t(Helper.processId()), SIGTERM);
        QVERIFY(Helper.waitForFinished(5000));
    }

    // Connections that say nothing wait their second and go; none of them holds up a request
    // that arrives after them, however many there are.
    void silentClientsDelayNobody() {
        const QByteArray Path = QFile::encodeName(MessagePortPath(Label));
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
        QList<int> Silent;
        for (int I = 0; I < 100; ++I) {
            const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            QCOMPARE(::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
            Silent << Fd;
        }
        for (int I = 0; I < 5; ++I)
            QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        // And the silent ones are let go.
        for (const int Fd : Silent) {
            char Buffer[8];
            QVERIFY(::recv(Fd, Buffer, sizeof Buffer, 0) <= 0);
            ::close(Fd);
        }
    }

    void terminationRemovesThePort() {
        ::kill(pid_t(FHelper->processId()), SIGTERM);
        QVERIFY(FHelper->waitForFinished(5000));
        QCOMPARE(FHelper->exitCode(), 0);
        QVERIFY(!QFile::exists(MessagePortPath(Label)));
    }

    void startFailures() {
        QProcess Second;
        Second.setProcessEnvironment(HelperEnvironment(FDir.path()));
        Second.start(HelperProgram, {});
        QVERIFY(Second.waitForFinished(5000));
        QCOMPARE(Second.exitCode(), 1);
        QVERIFY(QString::fromUtf8(Second.readAllStandardError()).contains(QLatin1String("already serves")));
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));

        QProcess NoRecord;
        QProcessEnvironment Env = HelperEnvironment(FDir.filePath(QStringLiteral("elsewhere")));
        Env.insert(QStringLiteral("DROVANA_HELPER_CLIENT_FILE"), FDir.filePath(QStringLiteral("missing")));
        NoRecord.setProcessEnvironment(Env);
        NoRecord.start(HelperProgram, {});
        QVERIFY(NoRecord.waitForFinished(5000));
        QCOMPARE(NoRecord.exitCode(), 1);
        QVERIFY(QString::fromUtf8(NoRecord.readAllStandardError()).contains(QLatin1String("cannot read")));
    }

    void socketFromTheServiceManager() {
        const QString Folder = FDir.filePath(QStringLiteral("activated"));
        QVERIFY(QDir().mkpath(Folder));
        const QString Socket = Folder + QLatin1Char('/') + Label + QStringLiteral(".sock");
        QProcess Manager;
        Manager.setProcessEnvironment(HelperEnvironment(Folder));
        Manager.setProcessChannelMode(QProcess::ForwardedChannels);
        Manager.start(QStringLiteral("systemd-socket-activate"),
                      {QStringLiteral("--seqpacket"), QStringLiteral("-l"), Socket,
                       QStringLiteral("--setenv=DROVANA_HELPER_CLIENT_FILE"), HelperProgram});
        QVERIFY(Manager.waitForStarted());
        QVERIFY(WaitForPort(Socket));
        qputenv("DROVANA_MESSAGE_PORT_DIR", Folder.toUtf8());
        const QString Version = FClient.GetHelperVersion();
        const QString Quit = FClient.SendHelperMessage(QStringLiteral("QUITHELPER"));
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        QCOMPARE(Version, QStringLiteral("v.1.0"));
        QCOMPARE(Quit, QStringLiteral("Quiting Helper Tool"));
        QVERIFY(Manager.waitForFinished(5000));
        QCOMPARE(Manager.exitCode(), 0);
        // The socket belongs to the service manager, which removes it itself.
        QVERIFY(QFileInfo::exists(Socket));
        // The helper started by init() was never disturbed.
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
    }
};

int main(int argc, char** argv) {
    // Run again by the test itself as the application at start-up, printing its log.
    if (argc == 3 && QByteArray(argv[1]) == "--send" && QByteArray(argv[2]) == "--connect-tool") {
        THelperClient Client([](const QString& Message, bool) { std::printf("%s\n", qPrintable(Message)); });
        return Client.ConnectHelperTool() ? 0 : 4;
    }
    // Run again by the test itself as a client: only connect, printing why that failed.
    if (argc == 3 && QByteArray(argv[1]) == "--send" && QByteArray(argv[2]) == "--connect") {
        int Error = 0;
        const bool Connected = TRemoteMessagePort::Create(Label, &Error) != nullptr;
        std::printf("connect: %s", Connected ? "ok" : std::strerror(Error));
        return 0;
    }
    // Run again by the test itself as a client: send one request and print the reply.
    if (argc == 3 && QByteArray(argv[1]) == "--send") {
        THelperClient Client;
        const QString Reply = Client.SendHelperMessage(QString::fromUtf8(argv[2]));
        std::fputs(Reply.toUtf8().constData(), stdout);
        return Reply.isEmpty() ? 3 : 0;
    }
    QCoreApplication App(argc, argv);
    TestHelperDaemon Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_helperdaemon.moc"
