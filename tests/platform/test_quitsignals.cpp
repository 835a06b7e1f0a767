// SIGTERM, SIGINT and SIGHUP become one quit request on the main thread's event loop, never a
// call from inside the signal handler, and the previous handlers come back afterwards. The same
// signal twice ends a program that could not act on the first.
#include "quitsignals.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t EarlierHandlerRan = 0;

void EarlierHandler(int) {
    EarlierHandlerRan = 1;
}

// Whether Signal still waits to be delivered to Process (which a busy machine may not have run
// yet): two of one kind that wait together are delivered as one.
bool SignalPending(pid_t Process, int Signal) {
    QFile Status(QStringLiteral("/proc/%1/status").arg(Process));
    if (!Status.open(QIODevice::ReadOnly))
        return false;
    const quint64 Bit = quint64(1) << (Signal - 1);
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith("SigPnd:") || Line.startsWith("ShdPnd:"))
            if (Line.mid(7).trimmed().toULongLong(nullptr, 16) & Bit)
                return true;
    return false;
}

// Sends Signal and waits until Process has taken it.
bool Deliver(pid_t Process, int Signal) {
    if (::kill(Process, Signal) != 0)
        return false;
    for (int Waited = 0; Waited < 30000 && SignalPending(Process, Signal); Waited += 5)
        QTest::qSleep(5);
    return !SignalPending(Process, Signal);
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT

private slots:
    void signalBecomesOneQuitRequest_data() {
        QTest::addColumn<int>("Signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalBecomesOneQuitRequest() {
        QFETCH(int, Signal);
        // Two other signals than the one of the row: the same signal twice ends the process.
        const int Other = Signal == SIGTERM ? SIGHUP : SIGTERM;
        const int Third = Signal == SIGINT ? SIGHUP : SIGINT;
        TQuitSignals Signals;
        QVERIFY(Signals.Installed());
        QList<int> Requests;
        // Before anyone watches (start-up) the request waits, and the process lives on.
        QCOMPARE(::raise(Signal), 0);
        QCOMPARE(::raise(Other), 0);
        QObject Context;
        Signals.Watch(&Context, [&Requests](int Number) { Requests << Number; });
        QCOMPARE(Requests, QList<int>{Signal});
        // Later signals are the same request: quitting is under way.
        QCOMPARE(::raise(Third), 0);
        QTest::qWait(50);
        QCOMPARE(Requests, QList<int>{Signal});
    }

    // A child that installs the handlers and then never runs an event loop, as a start frozen on
    // a huge preference file did: a first SIGTERM waits for the main thread, and so does a SIGHUP
    // that comes with it; a second SIGTERM ends the child.
    void sameSignalTwiceEndsAStuckProgram() {
        int Ready[2];
        QCOMPARE(::pipe(Ready), 0);
        const pid_t Child = ::fork();
        QVERIFY(Child >= 0);
        if (Child == 0) {
            ::close(Ready[0]);
            TQuitSignals Signals;
            const char Byte = Signals.Installed() ? 'y' : 'n';
            [[maybe_unused]] const ssize_t Written = ::write(Ready[1], &Byte, 1);
            for (;;)
                ::pause();
        }
        ::close(Ready[1]);
        char Byte = 0;
        QCOMPARE(::read(Ready[0], &Byte, 1), ssize_t(1));
        ::close(Ready[0]);
        QCOMPARE(Byte, 'y');
        const auto Ended = [Child](int WaitMs, int& Status) {
            for (int Waited = 0; Waited <= WaitMs; Waited += 10) {
                if (::waitpid(Child, &Status, WNOHANG) == Child)
                    return true;
                QTest::qSleep(10);
            }
            return false;
        };
        int Status = 0;
        const bool Taken = Deliver(Child, SIGTERM) && Deliver(Child, SIGHUP);
        const bool EndedEarly = Ended(200, Status);
        QCOMPARE(::kill(Child, SIGTERM), 0);
        const bool EndedAtLast = EndedEarly || Ended(30000, Status);
        if (!EndedAtLast) {
            ::kill(Child, SIGKILL);
            ::waitpid(Child, &Status, 0);
        }
        QVERIFY2(Taken, "the child did not take the first signals");
        QVERIFY2(!EndedEarly, "one SIGTERM (and a SIGHUP with it) must leave the quitting to the program");
        QVERIFY2(EndedAtLast, "a second SIGTERM must end a program that could not act on the first");
        QVERIFY(WIFSIGNALED(Status));
        QCOMPARE(WTERMSIG(Status), SIGTERM);
    }

    void requestRunsFromTheEventLoop() {
        TQuitSignals Signals;
        int Requested = 0;
        QObject Context;
        Signals.Watch(&Context, [&Requested](int Number) { Requested = Number; });
        QCOMPARE(::raise(SIGHUP), 0);
        // The handler returned without calling anything; the event loop delivers.
        QCOMPARE(Requested, 0);
        QTRY_COMPARE(Requested, int(SIGHUP));
    }

    void previousHandlersComeBack() {
        struct sigaction Earlier {};
        Earlier.sa_handler = EarlierHandler;
        sigemptyset(&Earlier.sa_mask);
        struct sigaction Saved {};
        QCOMPARE(::sigaction(SIGTERM, &Earlier, &Saved), 0);
        {
            TQuitSignals Signals;
            QCOMPARE(::raise(SIGTERM), 0);
            QCOMPARE(int(EarlierHandlerRan), 0);
        }
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(int(EarlierHandlerRan), 1);
        ::sigaction(SIGTERM, &Saved, nullptr);
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "test_quitsignals.moc"
