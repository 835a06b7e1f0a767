// The helper's main loop on a message port of its own, with checks that run until the test lets
// them end: requests are answered while they run, from the states known before the pass.

#include "fakechecks.h"
#include "helpermain.h"
#include "helpermessage.h"
#include "helperprotocol.h"
#include "messageport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

TServerStatus Server(const QByteArray& Address, const QByteArray& Status, const QByteArray& User = {}) {
    TServerStatus S;
    S.Address = Address;
    S.SSHUser = User;
    S.Status = Status;
    return S;
}

// RunHelperLoop on a thread of its own with the checks of Gate (or with Checks), answering this
// test program. The loop owns the state from Start on; the test speaks to it only through the port.
class TLoop {
public:
    TLoop(TCheckGate& Gate, const TProcessArguments& Processes = {}) : TLoop(Gate.Checks(Processes)) {
        FGate = &Gate;
    }
    explicit TLoop(TServerChecks Checks) : FChecks(std::move(Checks)) {
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        FState.Client.Uid = ::getuid();
        FState.Client.Executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    }
    ~TLoop() { Stop(); }

    bool Start(const TServerStatusList& List) {
        FState.WatchList = List;
        QString ErrorText;
        FPort = TLocalMessagePort::Create(
            QLatin1String(HelperLabel),
            [this](const TMessagePeer& Peer, int32_t MsgId, const QByteArray& Data) {
                return HandleHelperMessage(FState, Peer, MsgId, Data);
            },
            [this](const TMessagePeer& Peer) { return FState.Client.Admits(Peer); }, MaxHelperRequestSize,
            ::getuid(), &ErrorText);
        if (!FPort)
            return false;
        FThread = std::thread([this] {
            FThreadId = ::gettid();
            RunHelperLoop(FState, *FPort, 0.05, FChecks);
        });
        while (FThreadId == 0)
            QThread::msleep(1);
        return true;
    }

    // How often the loop's thread has gone to sleep so far: each time it waited for something.
    qint64 Sleeps() const {
        QFile Status(QStringLiteral("/proc/self/task/%1/status").arg(FThreadId.load()));
        if (!Status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& Line : Status.readAll().split('\n'))
            if (Line.startsWith("voluntary_ctxt_switches:"))
                return Line.mid(Line.indexOf(':') + 1).trimmed().toLongLong();
        return -1;
    }

    // The reply, or '' when none came. The wait is long: the checks may stay under way for good,
    // so only a reply at all tells that the request was answered beside them.
    QByteArray Ask(const QByteArray& Request) {
        auto Port = TRemoteMessagePort::Create(QLatin1String(HelperLabel));
        std::optional<QByteArray> Reply;
        if (!Port || Port->SendRequest(++FId, Request, 10.0, 10.0, &Reply) != mpSuccess)
            return QByteArray();
        return Reply.value_or(QByteArray());
    }

    // Polls LISTSTATUS until it reads Expected; false after half a minute.
    bool WaitForStatus(const QByteArray& Expected) {
        QElapsedTimer Clock;
        Clock.start();
        QByteArray Seen;
        while (Clock.elapsed() < 30000) {
            Seen = Ask(HelperListStatus);
            if (Seen == Expected)
                return true;
            QThread::msleep(20);
        }
        qWarning("status seen: %s", Seen.constData());
        return false;
    }

    // QUITHELPER ends the loop at the end of its cycle, which the checks then no longer hold up.
    void Stop() {
        if (!FThread.joinable())
            return;
        Ask(HelperQuit);
        if (FGate)
            FGate->Open();
        FThread.join();
        FPort.reset();
    }

private:
    QTemporaryDir FDir;
    TCheckGate* FGate = nullptr;
    TServerChecks FChecks;
    THelperState FState;
    std::unique_ptr<TLocalMessagePort> FPort;
    std::thread FThread;
    std::atomic<pid_t> FThreadId{0};
    int32_t FId = 0;
};

// Checks that answer "away" at once, counted.
TServerChecks CountedChecks(std::atomic<int>& Started) {
    TServerChecks Checks;
    Checks.StartPing = [&Started](const TServerStatus&) -> std::unique_ptr<TRunningCheck> {
        ++Started;
        return std::make_unique<TAnsweredCheck>(false);
    };
    return Checks;
}

// Waits until Count reaches Target; false after half a minute.
bool WaitForCount(const std::atomic<int>& Count, int Target) {
    QElapsedTimer Clock;
    Clock.start();
    while (Count < Target && Clock.elapsed() < 30000)
        QThread::msleep(2);
    return Count >= Target;
}

} // namespace

class TestHelperLoop : public QObject {
    Q_OBJECT

private slots:
    void answersFromTheLastStatesWhileChecksRun() {
        TCheckGate Gate;
        TLoop Loop(Gate, {{"ssh", "bob@h"}});
        QVERIFY(Loop.Start(
            {Server("a", "OFFLINE"), Server("b", "ONLINE"), Server("c", "NEW"), Server("h", "NEW", "bob")}));
        QVERIFY(Gate.WaitForRunning(2));

        // Both pings are under way, and stay so until released: the answers come meanwhile.
        QCOMPARE(Loop.Ask(HelperListStatus),
                 QByteArray("COUNT=4\nURL0=a\nSTATUS0=OFFLINE\nURL1=b\nSTATUS1="
                            "ONLINE\nURL2=c\nSTATUS2=NEW\nURL3=h\nSTATUS3=SSHACTIVE\n"));
        QCOMPARE(Loop.Ask(HelperGetVersion), QByteArray("VERSION 1.0"));
        QCOMPARE(Gate.Running(), 2);

        Gate.SetUp("a", true);
        Gate.ReleaseRunning();
        QVERIFY(Loop.WaitForStatus("COUNT=4\nURL0=a\nSTATUS0=ONLINE\nURL1=b\nSTATUS1=ONLINE\nURL2=c\nSTATUS2="
                                   "OFFLINE\nURL3=h\nSTATUS3=SSHACTIVE\n"));
        Loop.Stop();
    }

    // A list that arrives while the checks of the old one run replaces it at once; the old
    // checks' answers never reach it, and the next pass checks its servers.
    void aNewListWhileChecksRun() {
        TCheckGate Gate;
        TLoop Loop(Gate);
        QVERIFY(Loop.Start({Server("a", "OFFLINE"), Server("b", "OFFLINE")}));
        QVERIFY(Gate.WaitForRunning(2));
        Gate.SetUp("a", true);
        QCOMPARE(Loop.Ask("NEWLIST\nCOUNT=1\nURL0=a\nSSHUSERNAME0=\nSSHPASSWORD0=FALSE\n"),
                 QByteArray("LIST UPDATED: Counted 1 entries"));
        QCOMPARE(Loop.Ask(HelperListStatus), QByteArray("COUNT=1\nURL0=a\nSTATUS0=NEW\n"));
        // The old list's checks are ended without waiting for their answers.
        QVERIFY(Gate.WaitForRunning(0));
        Gate.Open();
        QVERIFY(Loop.WaitForStatus("COUNT=1\nURL0=a\nSTATUS0=ONLINE\n"));
        Loop.Stop();
    }

    // Between two passes the loop sleeps once: it serves requests all the while, so nothing
    // wakes it in between.
    void betweenPassesTheLoopSleepsOnce() {
        std::atomic<int> Started{0};
        TLoop Loop(CountedChecks(Started));
        QVERIFY(Loop.Start({Server("a", "NEW")}));
        QVERIFY(WaitForCount(Started, 1));
        const int PassesBefore = Started;
        const qint64 SleepsBefore = Loop.Sleeps();
        QVERIFY(SleepsBefore >= 0);
        QVERIFY(WaitForCount(Started, PassesBefore + 4));
        const qint64 Sleeps = Loop.Sleeps() - SleepsBefore;
        const int Passes = Started - PassesBefore;
        QVERIFY2(Sleeps <= Passes + 1,
                 qPrintable(QStringLiteral("%1 sleeps in %2 passes").arg(Sleeps).arg(Passes)));
        Loop.Stop();
    }

    // With nothing to watch the loop sleeps until a request comes, and a list that then arrives
    // is checked at once.
    void anEmptyListSleepsUntilARequest() {
        std::atomic<int> Started{0};
        TLoop Loop(CountedChecks(Started));
        QVERIFY(Loop.Start({}));
        QCOMPARE(Loop.Ask(HelperGetVersion), QByteArray("VERSION 1.0"));
        const qint64 SleepsBefore = Loop.Sleeps();
        QVERIFY(SleepsBefore >= 0);
        QThread::msleep(2500);
        // At most the wait it went back to after the answer.
        const qint64 Sleeps = Loop.Sleeps() - SleepsBefore;
        QVERIFY2(Sleeps <= 1, qPrintable(QStringLiteral("%1 sleeps").arg(Sleeps)));

        QCOMPARE(Loop.Ask("NEWLIST\nCOUNT=1\nURL0=a\nSSHUSERNAME0=\nSSHPASSWORD0=FALSE\n"),
                 QByteArray("LIST UPDATED: Counted 1 entries"));
        QVERIFY(Loop.WaitForStatus("COUNT=1\nURL0=a\nSTATUS0=OFFLINE\n"));
        Loop.Stop();
    }
};

QTEST_GUILESS_MAIN(TestHelperLoop)
#include "test_helperloop.moc"
