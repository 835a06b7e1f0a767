// Waits on the outside world let the event loop run, and stopping a wait group ends its tools.
#include "backgroundwait.h"
#include "processrunner.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TestBackgroundWait : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        SetResponsiveWaits(true);
    }
    void cleanupTestCase() { SetResponsiveWaits(false); }

    // The tool can only end once the event loop has run during the wait: it reads a pipe that a
    // timer writes. A wait that blocked the loop would never see it end.
    void eventsRunWhileAToolRuns() {
        const QString Fifo = Dir.filePath("fifo");
        QVERIFY(::mkfifo(Fifo.toLocal8Bit().constData(), 0600) == 0);
        QTimer::singleShot(0, this, [Fifo] {
            QFile Pipe(Fifo);
            if (Pipe.open(QIODevice::WriteOnly))
                Pipe.write("from the event loop\n");
        });
        TProcessRequest Request;
        Request.Program = QStringLiteral("cat");
        Request.Arguments = {Fifo};
        Request.TimeoutMs = 20000;
        const TProcessResult Result = RunProcess(Request);
        QVERIFY2(Result.Succeeded(), qPrintable(Result.ErrorText));
        QCOMPARE(Result.Output, QByteArray("from the event loop\n"));
    }

    void pauseLetsEventsRun() {
        bool Ran = false;
        QTimer::singleShot(0, this, [&Ran] { Ran = true; });
        QVERIFY(PauseFor(50));
        QVERIFY(Ran);
    }

    // Stopping the group ends the tool's whole process group, also what it started in the
    // background: with SIGTERM, and a second later with SIGKILL when the tool ignores SIGTERM. However
    // busy the machine, the whole stop is over well within ten seconds.
    void stoppingAGroupEndsItsTools_data() {
        QTest::addColumn<QString>("Script");
        QTest::addColumn<int>("EndedBy");
        QTest::newRow("tool and its child") << "sleep 300 & echo $! > '%1'; wait" << int(SIGTERM);
        QTest::newRow("tool that ignores SIGTERM")
            << "trap '' TERM; sleep 300 & echo $! > '%1'; wait" << int(SIGKILL);
    }
    void stoppingAGroupEndsItsTools() {
        QFETCH(QString, Script);
        QFETCH(int, EndedBy);
        const QString PidFile =
            Dir.filePath(QStringLiteral("child-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const TWaitGroup Group = NewWaitGroup();
        QElapsedTimer SinceStop;
        TestSupport::Every10ms(this, [PidFile, Group, &SinceStop] {
            if (!QFile::exists(PidFile) || pid_t(TestSupport::NumberInFile(PidFile)) <= 0)
                return false;
            SinceStop.start();
            StopWaitGroup(Group);
            return true;
        });
        TProcessResult Result;
        {
            const TWaitGroupScope Scope(Group);
            TProcessRequest Request;
            Request.Program = QStringLiteral("sh");
            Request.Arguments = {QStringLiteral("-c"), Script.arg(PidFile)};
            Request.TimeoutMs = 120000;
            Result = RunProcess(Request);
        }
        const qint64 StopMs = SinceStop.elapsed();
        QVERIFY(Result.Stopped);
        QVERIFY(!Result.TimedOut);
        QVERIFY(!Result.Succeeded());
        QVERIFY(Result.Signalled);
        QCOMPARE(Result.Signal, EndedBy);
        QVERIFY2(StopMs < 10000, qPrintable(QStringLiteral("the stop took %1 ms").arg(StopMs)));
        QVERIFY(IsWaitGroupStopped(Group));
        const pid_t Child = pid_t(TestSupport::NumberInFile(PidFile));
        // Gone, or only waiting to be collected; else what the process is, to tell why not.
        QTRY_VERIFY2_WITH_TIMEOUT(
            TestSupport::ProcessState(Child) == 0 || TestSupport::ProcessState(Child) == 'Z',
            TestSupport::ReadFile(QStringLiteral("/proc/%1/status").arg(Child)).constData(), 10000);
    }

    // What starts in a stopped group ends at once; other groups go on.
    void aStoppedGroupStopsWhatStartsLater() {
        const TWaitGroup Stopped = NewWaitGroup();
        const TWaitGroup Other = NewWaitGroup();
        StopWaitGroup(Stopped);
        {
            const TWaitGroupScope Scope(Stopped);
            const TProcessResult Result =
                RunProcess(QStringLiteral("sleep"), {QStringLiteral("300")}, 600000);
            QVERIFY(Result.Stopped);
            QVERIFY(!PauseFor(300000));
        }
        const TWaitGroupScope Scope(Other);
        QVERIFY(!IsWaitGroupStopped(Other));
        QVERIFY(RunProcess(QStringLiteral("true"), {}).Succeeded());
        QVERIFY(PauseFor(1));
    }

    // Quitting stops every wait under way and every group made so far; what the quit itself still
    // has to do (outside any group) runs.
    void stopAllWaits() {
        const TWaitGroup Before = NewWaitGroup();
        const QString Started = Dir.filePath(QStringLiteral("ungrouped-started"));
        TestSupport::Every10ms(this, [Started] {
            if (!QFile::exists(Started))
                return false;
            StopAllWaits();
            return true;
        });
        const TProcessResult Ungrouped = RunProcess(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("touch '%1'; exec sleep 300").arg(Started)}, 600000);
        QVERIFY(Ungrouped.Stopped);
        QVERIFY(IsWaitGroupStopped(Before));
        QVERIFY(!IsWaitGroupStopped(NewWaitGroup()));
        QVERIFY(RunProcess(QStringLiteral("true"), {}).Succeeded());
    }

    // Work that cannot be interrupted is left to end alone when its wait is stopped.
    void abandonedWork() {
        auto Release = std::make_shared<std::promise<void>>();
        std::shared_future<void> Released = Release->get_future().share();
        auto Finished = std::make_shared<std::atomic<bool>>(false);
        const TWaitGroup Group = NewWaitGroup();
        QTimer::singleShot(0, this, [Group] { StopWaitGroup(Group); });
        bool Ended = true;
        {
            const TWaitGroupScope Scope(Group);
            Ended = RunAbandonable([Released, Finished] {
                Released.wait();
                *Finished = true;
            });
        }
        QVERIFY(!Ended);
        QVERIFY(!*Finished);
        Release->set_value();
        QTRY_VERIFY(*Finished);
        QVERIFY(RunAbandonable([] {}));
    }

    void exceptionsComeOutOfTheWait() {
        bool Caught = false;
        try {
            RunWhileWaiting([] { throw std::runtime_error("failed"); });
        } catch (const std::runtime_error& Error) {
            Caught = QByteArray(Error.what()) == "failed";
        }
        QVERIFY(Caught);
    }

    // Off the application's main thread a wait simply blocks, on the caller's own thread.
    void otherThreadsWaitInPlace() {
        std::thread::id Ran;
        std::thread::id Caller;
        std::thread([&] {
            Caller = std::this_thread::get_id();
            QVERIFY(!WaitsKeepEventsRunning());
            RunWhileWaiting([&] { Ran = std::this_thread::get_id(); });
        }).join();
        QCOMPARE(Ran, Caller);
        QVERIFY(WaitsKeepEventsRunning());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundWait)
#include "test_backgroundwait.moc"
