// Quitting ends the whole application process with status 0 and leaves nothing running.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

class TestQuit : public QObject {
    Q_OBJECT

private slots:
    void quitEndsTheProcess_data() {
        QTest::addColumn<QString>("Mode");
        QTest::addColumn<QString>("WindowVisible");
        QTest::addColumn<bool>("Saves");
        QTest::newRow("status-bar menu")
            << QStringLiteral("menu") << QStringLiteral("window-visible=0") << false;
        // Edits in an open window are only in memory: quitting from it saves them first.
        QTest::newRow("quit button, no status area")
            << QStringLiteral("button") << QStringLiteral("window-visible=1") << true;
    }
    void quitEndsTheProcess() {
        QFETCH(QString, Mode);
        QFETCH(QString, WindowVisible);
        QFETCH(bool, Saves);
        QProcess App;
        // Its own preference folder, apart from the other tests'.
        QTemporaryDir ConfigHome;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome.path());
        App.setProcessEnvironment(Environment);
        // Its own process group, so that anything it leaves behind can be found.
        App.setChildProcessModifier([] { ::setsid(); });
        App.start(QStringLiteral(DROVANA_TESTDRIVER), {Mode});
        QVERIFY(App.waitForStarted(5000));
        const qint64 Group = App.processId();
        const bool Finished = App.waitForFinished(30000);
        if (!Finished) {
            ::kill(-static_cast<pid_t>(Group), SIGKILL);
            App.waitForFinished(5000);
        }
        QVERIFY2(Finished, "the application did not end after Quit");
        const QString Output = QString::fromUtf8(App.readAllStandardOutput());
        const QString Errors = QString::fromUtf8(App.readAllStandardError());
        QCOMPARE(App.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.exitCode(), 0);
        QVERIFY2(Output.contains(WindowVisible), qPrintable(Output));
        QVERIFY2(Errors.contains(QStringLiteral("DROVANA: Terminating Application")), qPrintable(Errors));
        QCOMPARE(Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        // No process of its group is left.
        errno = 0;
        QCOMPARE(::kill(-static_cast<pid_t>(Group), 0), -1);
        QCOMPARE(errno, ESRCH);

        QFile Preferences(ConfigHome.path() + QStringLiteral("/Drovana/Drovana.Preferences.ini"));
        QVERIFY(Preferences.open(QIODevice::ReadOnly));
        QCOMPARE(Preferences.readAll().contains("[ShareDefaults]"), Saves);
        QCOMPARE(Errors.contains(QStringLiteral("DROVANA: Saving Preferences (Terminating App)")), Saves);
    }
};

QTEST_GUILESS_MAIN(TestQuit)
#include "test_quit.moc"
