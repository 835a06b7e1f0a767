// SIGTERM, SIGINT and SIGHUP become one quit request on the main thread's event loop, never a
// call from inside the signal handler, and the previous handlers come back afterwards.
#include "quitsignals.h"

#include <QTest>

#include <csignal>

namespace {

volatile std::sig_atomic_t EarlierHandlerRan = 0;

void EarlierHandler(int) {
    EarlierHandlerRan = 1;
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
        TQuitSignals Signals;
        QVERIFY(Signals.Installed());
        QList<int> Requests;
        // Before anyone watches (start-up) the request waits, and the process lives on.
        QCOMPARE(::raise(Signal), 0);
        QCOMPARE(::raise(SIGTERM), 0);
        QObject Context;
        Signals.Watch(&Context, [&Requests](int Number) { Requests << Number; });
        QCOMPARE(Requests, QList<int>{Signal});
        // Later signals are the same request: quitting is under way.
        QCOMPARE(::raise(SIGINT), 0);
        QTest::qWait(50);
        QCOMPARE(Requests, QList<int>{Signal});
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
