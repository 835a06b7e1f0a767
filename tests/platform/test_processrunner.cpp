/*
 * Tests the process helpers from the caller's side. RunProcess runs a TProcessRequest to its end
 * and returns a TProcessResult with output, status, signal and timeout; StartDetachedProcess
 * returns at once and can hand the result to a listener later. TChildProcess splits the same work
 * into steps: Start, then the caller's own poll on ExitFd, then Collect, which also enforces the
 * deadline that MsLeft counts down. ShellQuote, EscapeForQuotedLiteral and IsSafeOperand turn
 * untrusted text into words for a shell or a command line, and RunPing is checked against a real
 * loopback.
 */
#include "ping.h"
#include "processrunner.h"
#include "shellquote.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// A shell that starts a long sleep in its process group, writes its process id into Dir, and
// waits for it.
TProcessRequest WithGrandchild(const QTemporaryDir& Dir) {
    TProcessRequest Q;
    Q.Program = QStringLiteral("sh");
    // sh -c gives the first word after the script to the script as $0, so the pid file path
    // reaches it without being pasted into the script text.
    Q.Arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > \"$0\"; wait"),
                   Dir.filePath(QStringLiteral("pid"))};
    return Q;
}

// The sleep's process id once written; 0 when it never was.
pid_t GrandchildOf(const QTemporaryDir& Dir) {
    const QString PidFile = Dir.filePath(QStringLiteral("pid"));
    // Polls up to 1000 times at 10 ms, about 10 s. A file that does not exist yet also has size 0.
    for (int I = 0; I < 1000 && QFileInfo(PidFile).size() == 0; ++I)
        QTest::qWait(10);
    // An empty file gives toInt() == 0, which is the "never written" answer.
    return pid_t(TestSupport::ReadFile(PidFile).trimmed().toInt());
}

} // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

private slots:
    void capturesOutputAndStatus() {
        // The two streams stay apart, and exit 3 is not success.
        const TProcessResult R = RunProcess(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")});
        QVERIFY(R.Started);
        QCOMPARE(R.ExitStatus, 3);
        QCOMPARE(R.Output, QByteArray("out\n"));
        QCOMPARE(R.ErrorOutput, QByteArray("err\n"));
        QVERIFY(!R.Succeeded());
    }

    void argumentsAreNotParsedByAShell() {
        // Every shell metacharacter here would be changed by a shell. printf %s echoes one
        // argument unchanged, so equal output shows the text went through as a single word.
        const QString Tricky = QStringLiteral("a b; echo injected $(id) 'q' \"d\" *");
        const TProcessResult R = RunProcess(QStringLiteral("printf"), {QStringLiteral("%s"), Tricky});
        QVERIFY(R.Succeeded());
        QCOMPARE(QString::fromUtf8(R.Output), Tricky);
    }

    void environmentAndLocale() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        // ${HOME+set} expands to "set" only when HOME exists, so an empty field after the second
        // bar shows the variable was removed. The "C" shows the runner's default locale.
        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("echo \"$LC_ALL|$SECRET|${HOME+set}\"")};
        Q.Environment.insert(QStringLiteral("SECRET"), QStringLiteral("p@ss word"));
        Q.UnsetEnvironment << QStringLiteral("HOME");
        const TProcessResult R = RunProcess(Q);
        QCOMPARE(R.Output, QByteArray("C|p@ss word|\n"));

        // A program of the user's keeps the user's locale.
        Q.UserEnvironment = true;
        // The test process's own LC_ALL is saved and put back, so later tests see it unchanged.
        const bool WasSet = qEnvironmentVariableIsSet("LC_ALL");
        const QByteArray Saved = qgetenv("LC_ALL");
        qputenv("LC_ALL", "de_DE.UTF-8");
        const TProcessResult Users = RunProcess(Q);
        if (WasSet)
            qputenv("LC_ALL", Saved);
        else
            qunsetenv("LC_ALL");
        QCOMPARE(Users.Output, QByteArray("de_DE.UTF-8|p@ss word|\n"));
    }

    void standardInput() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("cat");
        // The input is larger than a typical pipe buffer, so cat can only finish if the runner
        // reads its output while still writing the input.
        Q.StandardInput = QByteArray(300000, 'x') + "end";
        const TProcessResult R = RunProcess(Q);
        QVERIFY(R.Succeeded());
        QCOMPARE(R.Output, Q.StandardInput);
    }

    void inputToAProgramThatDoesNotRead() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("true");
        // true exits without reading. Writing to a pipe with no reader fails with EPIPE or raises
        // SIGPIPE, and the run must still count as a success.
        Q.StandardInput = QByteArray(1 << 20, 'x');
        const TProcessResult R = RunProcess(Q);
        QVERIFY(R.Succeeded());
    }

    void mergedErrorOutput() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("echo one; echo two >&2")};
        Q.MergeErrorOutput = true;
        const TProcessResult R = RunProcess(Q);
        // The order holds because both streams share one pipe.
        QCOMPARE(R.Output, QByteArray("one\ntwo\n"));
        QVERIFY(R.ErrorOutput.isEmpty());
    }

    // Nothing of a discarded output reaches the caller.
    void discardedOutput() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("echo one; echo two >&2")};
        Q.DiscardOutput = true;
        // With both flags set, neither stream reaches the result.
        Q.MergeErrorOutput = true;
        const TProcessResult R = RunProcess(Q);
        QVERIFY(R.Succeeded());
        QVERIFY(R.Output.isEmpty());
        QVERIFY(R.ErrorOutput.isEmpty());
    }

    void timeoutKillsTheWholeGroup() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        // echo $! prints the background sleep's pid, so the test learns a process in the group
        // other than the shell.
        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!; wait")};
        Q.TimeoutMs = 500;
        QElapsedTimer Clock;
        Clock.start();
        const TProcessResult R = RunProcess(Q);
        QVERIFY(R.TimedOut);
        QVERIFY(!R.Succeeded());
        // 5000 ms is well above the 500 ms deadline and far below the 30 s sleep, so the runner
        // killed the group instead of waiting for it.
        QVERIFY(Clock.elapsed() < 5000);
        QVERIFY(R.ErrorText.contains(QStringLiteral("timed out")));
        const pid_t Grandchild = pid_t(R.Output.trimmed().toInt());
        QVERIFY(Grandchild > 0);
        // kill with signal 0 only checks that the pid exists. It starts failing once the orphaned
        // sleep has died and been reaped.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(Grandchild, 0) != 0, 2000);
    }

    void descendantHoldingOutputDoesNotBlock() {
        QElapsedTimer Clock;
        Clock.start();
        // The background sleep keeps standard output open after the shell has ended.
        const TProcessResult R =
            RunProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 3 & echo done")});
        QVERIFY(R.Succeeded());
        QCOMPARE(R.Output, QByteArray("done\n"));
        QVERIFY(Clock.elapsed() < 2500);
    }

    void missingProgram() {
        // A missing program leaves Started false, and the error text names the program.
        const TProcessResult R = RunProcess(QStringLiteral("/nonexistent/program"), {});
        QVERIFY(!R.Started);
        QVERIFY(!R.Succeeded());
        QVERIFY(R.ErrorText.contains(QStringLiteral("/nonexistent/program")));
    }

    void signalled() {
        const TProcessResult R =
            RunProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -TERM $$")});
        QVERIFY(R.Signalled);
        QCOMPARE(R.Signal, int(SIGTERM));
        QVERIFY(!R.Succeeded());
    }

    void workingDirectory() {
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        TProcessRequest Q;
        Q.Program = QStringLiteral("pwd");
        Q.WorkingDirectory = Dir.path();
        const TProcessResult R = RunProcess(Q);
        QVERIFY(R.Succeeded());
        // The temporary path may run through symbolic links, so it is resolved before the
        // comparison.
        QCOMPARE(QString::fromUtf8(R.Output.trimmed()), QFileInfo(Dir.path()).canonicalFilePath());
    }

    void detachedProcess() {
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        // Waits (at most 5 s) for the test to say go: a runner that waited for it would never return.
        Q.Arguments = {
            QStringLiteral("-c"),
            QStringLiteral("i=0; while [ ! -e go ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
                           "echo \"$LC_ALL $MARK\" > out")};
        Q.WorkingDirectory = Dir.path();
        Q.Environment.insert(QStringLiteral("MARK"), QStringLiteral("marked"));
        QString ErrorText;
        // This returns while the child is still waiting for go, which shows the start does not
        // wait for the child.
        QVERIFY(StartDetachedProcess(Q, &ErrorText));
        QVERIFY(ErrorText.isEmpty());
        QFile Go(Dir.filePath(QStringLiteral("go")));
        QVERIFY(Go.open(QIODevice::WriteOnly));
        Go.close();
        QFile Out(Dir.filePath(QStringLiteral("out")));
        QTRY_VERIFY(Out.exists() && Out.size() > 0);
        QVERIFY(Out.open(QIODevice::ReadOnly));
        // A detached child also gets the C locale as well as the request's extra variables.
        QCOMPARE(Out.readAll(), QByteArray("C marked\n"));

        Q.Program = QStringLiteral("/nonexistent/program");
        // A missing program fails at once, with the program's name in the error text.
        QVERIFY(!StartDetachedProcess(Q, &ErrorText));
        QVERIFY(ErrorText.contains(QStringLiteral("/nonexistent/program")));
    }

    // A detached child is reaped as soon as it ends, with or without a listener, and the listener
    // hears how it ended.
    void detachedChildIsReaped() {
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        Q.WorkingDirectory = Dir.path();
        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("echo $$ > listened; exit 3")};
        std::optional<TProcessResult> Ended;
        // A null error pointer is allowed. The listener gets the whole result once the child ends.
        QVERIFY(StartDetachedProcess(Q, nullptr, [&Ended](const TProcessResult& R) { Ended = R; }));
        QTRY_VERIFY(Ended.has_value());
        QVERIFY(Ended->Started);
        QVERIFY(!Ended->Signalled);
        QCOMPARE(Ended->ExitStatus, 3);
        const qint64 Listened = TestSupport::NumberInFile(Dir.filePath(QStringLiteral("listened")));
        QVERIFY(Listened > 0);
        // This waits until the child's pid reads back state 0 from ProcessState.
        QTRY_COMPARE(TestSupport::ProcessState(Listened), char(0));

        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("echo $$ > unlistened")};
        QVERIFY(StartDetachedProcess(Q));
        // No listener reports this child's end, so the test waits for the file it writes instead.
        QTRY_VERIFY(TestSupport::NumberInFile(Dir.filePath(QStringLiteral("unlistened"))) > 0);
        const qint64 Unlistened = TestSupport::NumberInFile(Dir.filePath(QStringLiteral("unlistened")));
        QTRY_COMPARE(TestSupport::ProcessState(Unlistened), char(0));

        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("kill -TERM $$")};
        // Ended is cleared so that the QTRY below waits for the new child's result, not the old
        // one.
        Ended.reset();
        QVERIFY(StartDetachedProcess(Q, nullptr, [&Ended](const TProcessResult& R) { Ended = R; }));
        QTRY_VERIFY(Ended.has_value());
        QVERIFY(Ended->Signalled);
        QCOMPARE(Ended->Signal, int(SIGTERM));
    }

    void shellQuote_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "abc"
                               << "'abc'";
        QTest::newRow("empty") << ""
                               << "''";
        QTest::newRow("single mark") << "it's"
                                     << "'it'\\''s'";
        QTest::newRow("specials") << "$(rm -rf ~) `x` \"y\""
                                  << "'$(rm -rf ~) `x` \"y\"'";
    }
    void shellQuote() {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(ShellQuote(text), quoted);
        // The shell reads the quoted word back as the original text.
        const TProcessResult R =
            RunProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + quoted});
        QCOMPARE(QString::fromUtf8(R.Output), text);
    }

    void quotedLiteral() {
        // Each backslash and double quote gets a backslash in front: a\b"c becomes a\\b\"c.
        QCOMPARE(EscapeForQuotedLiteral(QStringLiteral("a\\b\"c")), QStringLiteral("a\\\\b\\\"c"));
    }

    void safeOperands_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("safe");
        QTest::newRow("host") << "nas.local" << true;
        // A leading dash would be read as an option. Line breaks and DEL (0x7f) are control
        // characters, while a dash inside the text is allowed.
        QTest::newRow("option") << "-oProxyCommand=x" << false;
        QTest::newRow("line break") << "host\nx" << false;
        QTest::newRow("delete") << QStringLiteral("a\x7f") << false;
        QTest::newRow("dash inside") << "my-host" << true;
    }
    void safeOperands() {
        QFETCH(QString, text);
        QFETCH(bool, safe);
        QCOMPARE(IsSafeOperand(text), safe);
    }

    // Waited for in a poll of the caller's own: its descriptor tells when it has ended, and not
    // before.
    void childProcessEndsThroughItsDescriptor() {
        QTemporaryDir Dir;
        const QByteArray Fifo = QFile::encodeName(Dir.filePath(QStringLiteral("go")));
        // Reading a FIFO blocks until someone writes to it, so the child stays running until the
        // test writes.
        QCOMPARE(::mkfifo(Fifo.constData(), 0600), 0);
        TProcessRequest Q;
        Q.Program = QStringLiteral("sh");
        Q.Arguments = {QStringLiteral("-c"), QStringLiteral("read line < \"$0\"; exit 3"),
                       QFile::decodeName(Fifo)};
        TChildProcess Child;
        QVERIFY2(Child.Start(Q), qPrintable(Child.Result().ErrorText));
        QVERIFY(Child.ExitFd() >= 0);
        pollfd Ended{Child.ExitFd(), POLLIN, 0};
        // A zero timeout makes poll return at once. A result of 0 means the descriptor is not
        // readable while the child runs.
        QCOMPARE(::poll(&Ended, 1, 0), 0);
        QVERIFY(!Child.Collect());
        QVERIFY(Child.Running());
        // MsLeft counts down from TimeoutMs, so it is positive and no larger than the timeout.
        QVERIFY(Child.MsLeft() > 0 && Child.MsLeft() <= Q.TimeoutMs);
        QFile Go(QFile::decodeName(Fifo));
        QVERIFY(Go.open(QIODevice::WriteOnly));
        Go.write("now\n");
        Go.close();
        QCOMPARE(::poll(&Ended, 1, 30000), 1);
        QVERIFY(Child.Collect());
        QVERIFY(!Child.Running());
        QVERIFY(Child.Result().Started);
        QCOMPARE(Child.Result().ExitStatus, 3);
        QVERIFY(!Child.Result().Succeeded());
        // Once collected, the descriptor is gone and ExitFd reads -1.
        QCOMPARE(Child.ExitFd(), -1);
    }

    void childProcessOutOfTimeEndsWithItsGroup() {
        QTemporaryDir Dir;
        TProcessRequest Q = WithGrandchild(Dir);
        Q.TimeoutMs = 300;
        TChildProcess Child;
        QVERIFY(Child.Start(Q));
        QVERIFY(Child.MsLeft() <= 300);
        // The time is enforced by Collect, so the group is complete whenever it runs out.
        const pid_t Grandchild = GrandchildOf(Dir);
        QVERIFY(Grandchild > 0);
        pollfd Ended{Child.ExitFd(), POLLIN, 0};
        // poll may wake slightly early as the time is rounded, so the loop runs until MsLeft
        // reaches 0. Each wait must time out, since sleep 30 keeps the shell alive.
        while (Child.MsLeft() > 0)
            QCOMPARE(::poll(&Ended, 1, int(Child.MsLeft())), 0);
        // Collect after the deadline ends the group and reports TimedOut.
        QVERIFY(Child.Collect());
        QVERIFY(Child.Result().TimedOut);
        // The message carries the timeout, here 300 ms.
        QVERIFY(Child.Result().ErrorText.contains(QStringLiteral("timed out after 300 ms")));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(Grandchild, 0) != 0, 5000);
    }

    // Nothing is left behind by an object that goes while its program still runs.
    void childProcessGoesWithItsObject() {
        QTemporaryDir Dir;
        pid_t Grandchild = 0;
        {
            TChildProcess Child;
            QVERIFY(Child.Start(WithGrandchild(Dir)));
            Grandchild = GrandchildOf(Dir);
            QVERIFY(Grandchild > 0);
            QCOMPARE(::kill(Grandchild, 0), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(::kill(Grandchild, 0) != 0, 5000);
    }

    void childProcessThatCannotStart() {
        TProcessRequest Q;
        Q.Program = QStringLiteral("/nonexistent/program");
        TChildProcess Child;
        // A failed start leaves nothing running and no Started flag.
        QVERIFY(!Child.Start(Q));
        QVERIFY(!Child.Running());
        QVERIFY(!Child.Result().Started);
        QVERIFY(Child.Result().ErrorText.contains(QStringLiteral("/nonexistent/program")));
    }

    void pingLoopback() {
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("ping")).isEmpty(), "ping is not installed");
        // The test is skipped unless ping exists and the test runs in its own network namespace.
        DROVANA_REQUIRE(TestSupport::InTestNamespace(), "needs the private test network namespace");
        const TPingResult R = RunPing(QStringLiteral("127.0.0.1"), 1, 1);
        QVERIFY2(R.Answered, qPrintable(R.Output + R.ErrorText));
    }

    void pingRefusesOptions() {
        // Passed on, "-f" would reach ping as an option, so RunPing refuses it before anything
        // runs.
        const TPingResult R = RunPing(QStringLiteral("-f"), 1, 1);
        QVERIFY(!R.Answered);
        QVERIFY(!R.ErrorText.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_processrunner.moc"
