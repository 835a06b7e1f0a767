// Pictures of the preferences window's pages on a real X server (Xvfb), kept under the build folder
// as test-artefacts/ for a person to look at: the share editor with an SMB share and with a menu
// separator, the settings page, and the network information page against a network of the test's
// own with a stand-in Wi-Fi scan tool.
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "networkpagesupport.h"
#include "sharetestsupport.h"
#include "statusarea.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace ShareTest;

namespace {

// Process id of the Xvfb child; stays -1 until a fork succeeds and goes back to -1 once
// StopXServer has reaped it.
pid_t XServer = -1;
// Empty while the X server is usable; otherwise the reason, which initTestCase passes to
// DROVANA_REQUIRE so the tests are held back with that text.
QString XServerProblem;

// Starts Xvfb on a display number it picks itself and points this process at it.
bool StartXServer() {
    const char* Program = "/usr/bin/Xvfb";
    if (::access(Program, X_OK) != 0) {
        XServerProblem = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // Xvfb writes the display number it chose to the descriptor named after -displayfd, ending it
    // with a newline, so the parent learns the number through this pipe.
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return false;
    XServer = ::fork();
    // Only the child takes this branch; if exec fails it leaves with status 127, and the parent
    // then reads no number.
    if (XServer == 0) {
        ::close(Pipe[0]);
        const std::string Fd = std::to_string(Pipe[1]);
        ::execl(Program, Program, "-displayfd", Fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten",
                "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(Pipe[1]);
    // The parent closed its own write end above, so a child that dies before writing leaves read()
    // returning 0 and Number empty. A failed fork (-1) gives the same result, because no write end
    // is left open.
    std::string Number;
    char C = 0;
    // Reads one byte at a time until the newline: "99\n" gives Number "99" and then DISPLAY ":99".
    while (::read(Pipe[0], &C, 1) == 1 && C != '\n')
        Number += C;
    ::close(Pipe[0]);
    if (XServer < 0 || Number.empty()) {
        XServerProblem = QStringLiteral("Xvfb did not start");
        return false;
    }
    ::setenv("DISPLAY", (":" + Number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

// The XServer > 0 test skips a server that never started (-1). waitpid reaps the child so no
// zombie is left behind.
void StopXServer() {
    if (XServer > 0) {
        ::kill(XServer, SIGTERM);
        ::waitpid(XServer, nullptr, 0);
        XServer = -1;
    }
}

} // namespace

class TestShareScreenshots : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeHelper> Helper;
    NetworkPageTest::TNeighbourhood Neighbourhood;
    NetworkPageTest::TScanTool Tool;

    // Grabs the whole preferences window into a PNG under <build>/test-artefacts and returns its
    // path, or an empty string if the save failed, which the callers check with QVERIFY.
    QString Save(const QString& Name) {
        const QString Folder = TestSupport::BuildDir() + QStringLiteral("/test-artefacts");
        QDir().mkpath(Folder);
        const QString File = Folder + QLatin1Char('/') + Name;
        QImage Picture = fmMain->grab().toImage();
        if (!Picture.save(File))
            return QString();
        return File;
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(XServerProblem.isEmpty(), XServerProblem);
        Helper = std::make_unique<TFakeHelper>();
        // The status area is given a probe that always answers true before the windows are
        // created.
        SetStatusAreaProbe([] { return true; });
        CreateApplicationWindows();
        // A fully filled SMB share, so that every field of the editor shows a value in the
        // picture.
        TNetworkShare NAS = NewShare(QStringLiteral("Media on NAS"), stSMB);
        NAS.URL = QStringLiteral("nas.local");
        NAS.RemotePath = QStringLiteral("/Media");
        NAS.Domain = QStringLiteral("WORKGROUP");
        NAS.UseLogin = true;
        NAS.Username = QStringLiteral("anne");
        NAS.Password = QStringLiteral("secret");
        NAS.IsMounted = true;
        NAS.AutoMount = true;
        NAS.PingFirst = true;
        TNetworkShare Backup = NewShare(QStringLiteral("Backup NAS"), stSMB);
        // Points the NAS share at the backup share's GUID, so its fallback setting refers to a
        // share that is really in the list.
        NAS.FallbackServerGUID = Backup.ShareGUID;
        // The tests select rows by position in this list: row 0 is the "Home" separator and row 1
        // is the NAS share.
        fmMain->Shares = {NewSeparator(QStringLiteral("Home")),
                          NAS,
                          Backup,
                          NewSeparator(QString()),
                          NewShare(QStringLiteral("Photos"), stWebDav),
                          NewShare(QStringLiteral("Shell"), stSSH)};
        fmMain->show();
        // The window must be mapped on the X server before grab() can give real pixels.
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
        fmMain->RebuildShareTree(QString());
    }
    void cleanupTestCase() {
        DestroyApplicationWindows();
        SetStatusAreaProbe({});
        Helper.reset();
    }

    void smbShare() {
        // Fails if Qt fell back to another platform, such as offscreen, which would make the
        // pictures meaningless.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        auto* Tree = fmMain->findChild<QTreeWidget*>("tvDefinedShares");
        Tree->setCurrentItem(Tree->topLevelItem(1));
        // Gives the editor time to fill in and repaint after the selection changes, before the
        // grab.
        QTest::qWait(200);
        QCOMPARE(fmMain->findChild<QLabel*>("lblShareDetails")->text(),
                 QStringLiteral("Share Details and Basic Settings"));
        const QString File = Save(QStringLiteral("shareeditor-smb.png"));
        QVERIFY(!File.isEmpty());
        // A picture at least 1000 pixels wide shows that the whole window was captured, not an
        // empty or tiny surface.
        QVERIFY(QImage(File).width() >= 1000);
        qInfo("picture: %s", qPrintable(File));
    }

    void advancedPage() {
        auto* Tree = fmMain->findChild<QTreeWidget*>("tvDefinedShares");
        Tree->setCurrentItem(Tree->topLevelItem(1));
        auto* EditorPages = fmMain->findChild<QTabWidget*>("pcShareSettings");
        EditorPages->setCurrentWidget(fmMain->findChild<QWidget*>("tsAdvancedShareSettings"));
        QTest::qWait(200);
        const QString File = Save(QStringLiteral("shareeditor-advanced.png"));
        // Switches back to the basic page before checking the result, so that a failed save still
        // leaves the editor on the page the later tests expect.
        EditorPages->setCurrentWidget(fmMain->findChild<QWidget*>("tsBasicShareSettings"));
        QVERIFY(!File.isEmpty());
        qInfo("picture: %s", qPrintable(File));
    }

    void separator() {
        auto* Tree = fmMain->findChild<QTreeWidget*>("tvDefinedShares");
        Tree->setCurrentItem(Tree->topLevelItem(0));
        QTest::qWait(200);
        QCOMPARE(fmMain->findChild<QLabel*>("lblShareDetails")->text(), QStringLiteral("Menu Group Details"));
        const QString File = Save(QStringLiteral("shareeditor-separator.png"));
        QVERIFY(!File.isEmpty());
        qInfo("picture: %s", qPrintable(File));
    }

    void preferencesPage() {
        auto* Pages = fmMain->findChild<QTabWidget*>("pcShareOrPreferences");
        Pages->setCurrentWidget(fmMain->findChild<QWidget*>("tsPreferences"));
        QTest::qWait(200);
        const QString File = Save(QStringLiteral("preferences-settings.png"));
        QVERIFY(!File.isEmpty());
        qInfo("picture: %s", qPrintable(File));
    }

    // On a real X server too, every text fits its control in every view of the window.
    void textsFitTheirControls() {
        // Walking every view can change the share list, so the list is copied here and put back,
        // with the tree rebuilt, before the result is checked.
        const TNetworkShares Before = fmMain->Shares;
        QStringList Cut;
        {
            // TMissingSSHFS is kept only for the walk, so it is gone before the shares are
            // restored.
            const TMissingSSHFS NoSSHFS;
            Cut = CutTextsOfEveryView(fmMain, NoSSHFS.Folder());
        }
        fmMain->Shares = Before;
        fmMain->RebuildShareTree(QString());
        // Each cut text is logged before the comparison, so a failure names every offending
        // control, not just the first.
        for (const QString& Line : Cut)
            qWarning("cut: %s", qPrintable(Line));
        QCOMPARE(Cut, QStringList());
    }

    void networkInfoPage() {
        const QString Problem = Neighbourhood.Start();
        DROVANA_REQUIRE(Problem.isEmpty(), Problem);
        // The scan tool's report is written and ScanToolFolder is pointed at it before the tab is
        // opened, because opening the network page is what starts the scan.
        QVERIFY(Tool.Write(NetworkPageTest::WiFiReport));
        const QString Folder = Tool.Folder();
        fmMain->ScanToolFolder = [Folder] { return Folder; };
        auto* Pages = fmMain->findChild<QTabWidget*>("pcShareOrPreferences");
        Pages->setCurrentWidget(fmMain->findChild<QWidget*>("tsNetworkInfo"));
        // QTRY waits for exactly one run of the tool, and then for the page to stop being busy,
        // before the tables are counted.
        QTRY_COMPARE(Tool.Runs(), 1);
        QTRY_VERIFY(!fmMain->NetworkInfoBusy);
        // The row and list counts come from WiFiReport and the test neighbourhood, which confirms
        // that the page shows their data before it is photographed.
        QCOMPARE(fmMain->findChild<QTableWidget*>("sgWiFiInfo")->rowCount(), 5);
        QCOMPARE(fmMain->findChild<QListWidget*>("lbArpData")->count(), 3);
        QTest::qWait(200);
        const QString File = Save(QStringLiteral("preferences-networkinfo.png"));
        QVERIFY(!File.isEmpty());
        qInfo("picture: %s", qPrintable(File));
    }
};

int main(int argc, char** argv) {
    // No session bus: with an X display, a first look for one would start one for this test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus", 1);
    // The result is not checked here: on failure XServerProblem is set, and initTestCase reports
    // it.
    StartXServer();
    int Status = 0;
    {
        // QApplication is built after StartXServer because it reads DISPLAY and QT_QPA_PLATFORM
        // when it starts. The inner block destroys the app and the windows before the X server is
        // stopped.
        QApplication App(argc, argv);
        TestShareScreenshots Test;
        Status = QTest::qExec(&Test, argc, argv);
    }
    StopXServer();
    return Status;
}

#include "test_sharescreenshots.moc"
