// One copy of the application per user: a later start opens the running copy's preferences window
// (as its "Preferences" menu item does) and ends with status 0. A killed copy blocks nothing, and
// another user's start is no business of this copy. On X11 the window it opens sits on every
// workspace.
#include "driversupport.h"
#include "fakehelper.h"
#include "testsupport.h"
#include "xvfb.h"

#include <QTest>

#include <csignal>
#include <grp.h>
#include <unistd.h>

using DriverTest::THome;
using DriverTest::TRun;

namespace {

constexpr uid_t Nobody = 65534;

// Starts a second copy with Environment and expects it to hand over and end with status 0.
void ExpectHandOver(const QProcessEnvironment& Environment) {
    TRun Later;
    QVERIFY(Later.Start(Environment, {QStringLiteral("wait")}));
    QVERIFY2(Later.Finish(), "the later start kept running beside the first copy");
    QCOMPARE(Later.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Later.Process.exitCode(), 0);
    // It never brought the application up.
    QVERIFY2(!Later.Output.contains(QStringLiteral("ready=")), qPrintable(Later.Output));
    QVERIFY2(Later.Errors.contains(QStringLiteral("DROVANA: Drovana is running already")),
             qPrintable(Later.Errors));
}

// Ends a copy that is still running, through the quit path.
void ExpectQuitOnSignal(TRun& Copy) {
    QCOMPARE(Copy.Process.state(), QProcess::Running);
    Copy.Signal(SIGTERM);
    QVERIFY(Copy.Finish());
    QVERIFY2(Copy.Process.exitStatus() == QProcess::NormalExit && Copy.Process.exitCode() == 0,
             qPrintable(Copy.Errors));
}

} // namespace

class TestInstance : public QObject {
    Q_OBJECT

private slots:
    void laterStartOpensThePreferences_data() {
        QTest::addColumn<bool>("Password");
        QTest::newRow("no password") << false;
        QTest::newRow("password for the preferences") << true;
    }
    void laterStartOpensThePreferences() {
        QFETCH(bool, Password);
        TFakeHelper Helper;
        THome Home;
        TRun First;
        QStringList Arguments{QStringLiteral("wait")};
        if (Password)
            Arguments << QStringLiteral("password");
        QVERIFY(First.Start(Home.Environment(), Arguments));
        QVERIFY2(First.WaitFor(QStringLiteral("ready")), qPrintable(First.Output));

        ExpectHandOver(Home.Environment());
        if (QTest::currentTestFailed())
            return;
        if (Password)
            QVERIFY2(First.WaitFor(QStringLiteral("password-asked")), qPrintable(First.Output));
        QCOMPARE(First.WaitFor(QStringLiteral("window-visible")), QStringLiteral("1"));
        QCOMPARE(First.Output.contains(QStringLiteral("password-asked=")), Password);
        ExpectQuitOnSignal(First);
    }

    // The kernel's lock goes with a killed copy; what it left in the runtime folder is replaced.
    void killedCopyBlocksNothing() {
        TFakeHelper Helper;
        THome Home;
        TRun Killed;
        QVERIFY(Killed.Start(Home.Environment(), {QStringLiteral("wait")}));
        QVERIFY2(Killed.WaitFor(QStringLiteral("ready")), qPrintable(Killed.Output));
        Killed.Signal(SIGKILL);
        QVERIFY(Killed.Finish());
        QCOMPARE(Killed.Process.exitStatus(), QProcess::CrashExit);

        TRun Next;
        QVERIFY(Next.Start(Home.Environment(), {QStringLiteral("wait")}));
        QVERIFY2(Next.WaitFor(QStringLiteral("ready")), qPrintable(Next.Output + Next.Errors));
        ExpectHandOver(Home.Environment());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Next.WaitFor(QStringLiteral("window-visible")), QStringLiteral("1"));
        ExpectQuitOnSignal(Next);
    }

    // Another user who points at this user's runtime folder runs a copy of their own.
    void anotherUserRunsTheirOwn() {
        DROVANA_REQUIRE(::geteuid() == 0, "root, to start a copy as another user");
        TFakeHelper Helper;
        THome Home;
        TRun First;
        QVERIFY(First.Start(Home.Environment(), {QStringLiteral("wait")}));
        QVERIFY2(First.WaitFor(QStringLiteral("ready")), qPrintable(First.Output));

        QTemporaryDir OtherHome;
        QTemporaryDir OtherTemp;
        for (const QTemporaryDir* Folder : {&OtherHome, &OtherTemp})
            QCOMPARE(::chown(QFile::encodeName(Folder->path()).constData(), Nobody, Nobody), 0);
        QProcessEnvironment Environment = Home.Environment();
        Environment.insert(QStringLiteral("HOME"), OtherHome.path());
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), OtherHome.path() + QStringLiteral("/.config"));
        Environment.insert(QStringLiteral("TMPDIR"), OtherTemp.path());
        TRun Other;
        QVERIFY(Other.Start(Environment, {QStringLiteral("wait")}, [] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(125);
        }));
        QVERIFY2(Other.WaitFor(QStringLiteral("ready")), qPrintable(Other.Output));
        ExpectQuitOnSignal(Other);

        ExpectQuitOnSignal(First);
        QVERIFY2(!First.Output.contains(QStringLiteral("window-visible")), qPrintable(First.Output));
    }

    // Under X11 the preferences window is on every workspace from the first time it shows.
    void preferencesWindowOnAllWorkspaces() {
        TXvfb Server;
        DROVANA_REQUIRE(Server.Running(), QStringLiteral("Xvfb: ") + Server.ErrorText());
        TFakeHelper Helper;
        THome Home;
        QProcessEnvironment Environment = Home.Environment();
        Environment.insert(QStringLiteral("DISPLAY"), Server.DisplayName());
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        TRun First;
        QVERIFY(First.Start(Environment, {QStringLiteral("wait")}));
        QVERIFY2(First.WaitFor(QStringLiteral("ready")), qPrintable(First.Output));
        ExpectHandOver(Environment);
        if (QTest::currentTestFailed())
            return;
        const std::optional<QString> Window = First.WaitFor(QStringLiteral("window-id"));
        QVERIFY2(Window, qPrintable(First.Output));

        xcb_connection_t* Connection = xcb_connect(qPrintable(Server.DisplayName()), nullptr);
        const std::optional<uint32_t> Desktop =
            ReadCardinalProperty(Connection, xcb_window_t(Window->toULongLong()), "_NET_WM_DESKTOP");
        xcb_disconnect(Connection);
        QVERIFY2(Desktop, "the preferences window has no _NET_WM_DESKTOP");
        QCOMPARE(*Desktop, uint32_t(0xFFFFFFFF));
        ExpectQuitOnSignal(First);
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
