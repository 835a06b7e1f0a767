// Quitting ends the whole application process with status 0 and leaves nothing running, whether
// the user quits or a signal or the end of the session asks for it.
#include "driversupport.h"
#include "fakehelper.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>

#include <csignal>

using DriverTest::THome;
using DriverTest::TRun;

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
        TFakeHelper Helper;
        THome Home;
        TRun App;
        QVERIFY(App.Start(Home.Environment(), {Mode}));
        QVERIFY2(App.Finish(), "the application did not end after Quit");
        QCOMPARE(App.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.Process.exitCode(), 0);
        QVERIFY2(App.Output.contains(WindowVisible), qPrintable(App.Output));
        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Terminating Application")),
                 qPrintable(App.Errors));
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QVERIFY(Helper.Requests().contains(QByteArray("QUITHELPER")));
        // No process of its group is left.
        QVERIFY(!App.GroupLeft());

        QVERIFY(QFile::exists(Home.PreferencesFile()));
        QCOMPARE(TestSupport::ReadFile(Home.PreferencesFile()).contains("[ShareDefaults]"), Saves);
        QCOMPARE(App.Errors.contains(QStringLiteral("DROVANA: Saving Preferences (Terminating App)")), Saves);
    }

    // A logout, a shutdown or `kill` with the preferences window open and a setting changed there:
    // the change is saved, the helper is told, and the process ends as after Quit.
    void signalOrSessionEndQuits_data() {
        QTest::addColumn<QString>("Mode");
        QTest::addColumn<int>("Signal");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("SIGTERM") << QStringLiteral("edit") << int(SIGTERM)
                                 << QStringLiteral("signal SIGTERM");
        QTest::newRow("SIGINT") << QStringLiteral("edit") << int(SIGINT) << QStringLiteral("signal SIGINT");
        QTest::newRow("SIGHUP") << QStringLiteral("edit") << int(SIGHUP) << QStringLiteral("signal SIGHUP");
        QTest::newRow("session end") << QStringLiteral("session") << 0
                                     << QStringLiteral("the desktop session ends");
    }
    void signalOrSessionEndQuits() {
        QFETCH(QString, Mode);
        QFETCH(int, Signal);
        QFETCH(QString, Reason);
        TFakeHelper Helper;
        THome Home;
        TRun App;
        QVERIFY(App.Start(Home.Environment(), {Mode}));
        QVERIFY2(App.WaitFor(QStringLiteral("ready")), qPrintable(App.Output));
        if (Signal != 0)
            App.Signal(Signal);
        QVERIFY2(App.Finish(), "the application did not end");
        QCOMPARE(App.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.Process.exitCode(), 0);
        QVERIFY(!App.GroupLeft());

        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Quitting: ") + Reason), qPrintable(App.Errors));
        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Saving Preferences (Terminating App)")),
                 qPrintable(App.Errors));
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QCOMPARE(Helper.Requests().count(QByteArray("QUITHELPER")), 1);
        const QByteArray Preferences = TestSupport::ReadFile(Home.PreferencesFile());
        QVERIFY2(Preferences.contains("\nSSHStatusFrequency=17\n"), Preferences.constData());
    }
};

QTEST_GUILESS_MAIN(TestQuit)
#include "test_quit.moc"
