// The application's event handling for real, in a network and mount namespace of this test: mounts
// made outside the program and by it, a veth link taken down and up again, a server on a peer host
// that appears, and sleep and wake announced by logind, with the real helper daemon answering the
// status poll.
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "eventpeers.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "netfsmount.h"
#include "netnamespace.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testsupport.h"
#include "volumewatch.h"
#include "vrx_ModalSheetDialog.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include "menutestsupport.h"

using namespace MenuTest;

namespace {

constexpr int SlowMs = 30000;

TNetworkShare FtpShare(const QString& Name) {
    TNetworkShare S = NewMenuShare(Name, stFTP);
    S.UseVolumes = true;
    S.UseSSL = false;
    S.PingFirst = false;
    S.URL = QStringLiteral("127.0.0.1");
    S.Port = E2E::TFtpServer::Port;
    return S;
}

TNetworkShare PeerShare(const QString& Name, int Port) {
    TNetworkShare S = FtpShare(Name);
    S.ShareType = stWebDav;
    S.URL = E2E::TPeerNetwork::PeerAddress;
    S.Port = Port;
    S.RemotePath = QStringLiteral("/");
    S.UseLogin = true;
    S.Username = E2E::TPeerWebDavServer::User;
    S.Password = E2E::TPeerWebDavServer::Password;
    S.AutoMountOnAppear = true;
    return S;
}

// A share whose server is never there: it keeps the status poll going without being mounted.
TNetworkShare AbsentServerShare() {
    TNetworkShare S = FtpShare(QStringLiteral("Away"));
    S.URL = E2E::TPeerNetwork::AbsentAddress;
    S.AutoMountOnAppear = true;
    return S;
}

const QString FtpLocation = QStringLiteral("ftp://127.0.0.1:%1/").arg(E2E::TFtpServer::Port);

bool Gio(const QStringList& Arguments) {
    return QProcess::execute(QStringLiteral("gio"), Arguments) == 0;
}

int Count(const QStringList& Lines, const QString& Line) {
    return int(Lines.count(Line));
}

} // namespace

class TestEventsEndToEnd : public QObject {
    Q_OBJECT

    E2E::TPeerNetwork Network;
    E2E::TSessionBus Bus;
    E2E::TFtpServer Ftp;
    E2E::TPeerWebDavServer PeerDav;
    E2E::TMockLogind Logind;
    E2E::THelperDaemon Helper;
    TRecordingCenter Notifications;
    QTemporaryDir Dir;
    // Ticks of the status timer since the test began counting.
    int Ticks = 0;

    QString FtpMountPoint() const {
        return Bus.RuntimeDir() + QStringLiteral("/gvfs/ftp:host=127.0.0.1,port=2121");
    }

    QStringList Log() { return LogLines(fmMain); }

    // The share's menu item with its sub-items, "name" or "name>sub,items".
    QString MenuEntry(const QString& Name) {
        QAction* Item = ShareItem(fmMain, Name);
        if (!Item)
            return QStringLiteral("<no item>");
        return Name + (Item->menu() ? QLatin1Char('>') + SubItems(Item).join(',') : QString());
    }
    QString Mounted(const QString& Name) {
        return Name + QStringLiteral(">Reveal in File Manager,Unmount Share");
    }

    void UsePolling(int Seconds) {
        fmMain->UseSSHStatusPolling = true;
        fmMain->SSHStatusFrequency = Seconds;
        fmMain->ApplyStatusTimerSettings();
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"dbus-daemon", "vsftpd", "rclone", "ip", "ping", "gio"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        DROVANA_REQUIRE(QFile::exists("/usr/bin/python3"), "python3 is not installed");
        const QString NetworkFailure = Network.Start();
        if (!NetworkFailure.isEmpty())
            QFAIL(qPrintable(NetworkFailure));
        for (const E2E::TStartResult& Started : {Bus.Start(), Ftp.Start(), PeerDav.Start(Network),
                                                 Logind.Start(), Helper.Start(DROVANA_TEST_HELPER_PATH)})
            if (!Started.Ok)
                QFAIL(qPrintable("could not start a peer: " + Started.Reason));
        // The mount watch gets ready in the background, as at the program's start: the events
        // below show that its updates still reach the watcher.
        PrepareVolumeWatch();
        // GVfs and its bridge folder come up before the first window, as on a desktop, so that the
        // bridge's own mount is no event of the tests.
        QVERIFY(Gio({"mount", "-l"}));
        QTRY_VERIFY_WITH_TIMEOUT(E2E::IsMountPoint(Bus.RuntimeDir() + "/gvfs"), 10000);
        SetNetFSMountTimeout(20000);
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        SetSheetDialogAnswerer([](QMessageBox& Box) { return Box.buttons().value(0); });
    }
    void cleanupTestCase() {
        SetSheetDialogAnswerer({});
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Helper.Stop();
        Logind.Stop();
        PeerDav.Stop();
        Bus.Stop();
        Ftp.Stop();
        Network.Stop();
    }
    void init() {
        Notifications.Delivered.clear();
        CreateRunningWindows();
        QVERIFY(!fmMain->NetworkOffline);
        fmMain->StatusUpdateTimer->stop();
        fmMain->ShowNotifications = true;
        fmMain->SuccessFullPingRequired = false;
        fmMain->RevealInFileManager = [](const QString&, bool) {};
        Ticks = 0;
        connect(fmMain->StatusUpdateTimer, &QTimer::timeout, this, [this] { ++Ticks; });
        fmMain->dbMenu_ClearLogClick();
    }
    void cleanup() {
        fmMain->StatusUpdateTimer->stop();
        for (TNetworkShare& Share : fmMain->Shares)
            if (Share.IsMounted && Share.ShareType != stSSH)
                UnmountVolume(Share.MountPoint);
        DestroyApplicationWindows();
        Gio({"mount", "-u", FtpLocation});
        E2E::RemoveStandbyLink();
        Network.SetPeerLinkUp(true);
    }

    // A memory file system and a GVfs mount made by another program reach the handlers once each;
    // the menu follows the GVfs mount both ways, and the unmount is told.
    void mountsMadeOutsideReachTheHandlersOnce() {
        fmMain->Shares = {FtpShare("Files")};
        fmMain->UpdateTrayMenu();
        const QString Folder = Dir.filePath("memory");
        QVERIFY(QDir().mkpath(Folder));
        QVERIFY(::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=1m") == 0);
        QTRY_COMPARE(Count(Log(), "Mount event - Volume Mounted " + Folder), 1);
        QVERIFY(::umount2(QFile::encodeName(Folder).constData(), 0) == 0);
        QTRY_COMPARE(Count(Log(), "Unmount event - Volume Unmounted \"" + Folder + "\""), 1);

        QVERIFY(Gio({"mount", "-a", FtpLocation}));
        QTRY_COMPARE(MenuEntry("Files"), Mounted("Files"));
        QCOMPARE(Count(Log(), "Mount event - Volume Mounted " + FtpMountPoint()), 1);
        QVERIFY(Gio({"mount", "-u", FtpLocation}));
        QTRY_COMPARE(MenuEntry("Files"), QStringLiteral("Files"));
        QCOMPARE(Count(Log(), "Unmount event - Volume Unmounted \"" + FtpMountPoint() + "\""), 1);

        QTest::qWait(500);
        QCOMPARE(Count(Log(), "Mount event - Volume Mounted " + Folder), 1);
        QCOMPARE(Count(Log(), "Mount event - Volume Mounted " + FtpMountPoint()), 1);
        QCOMPARE(
            Notifications.Delivered,
            QStringList({"Mount Event|Mounted Volume: " + Folder, "Unmount Event|Unmounted Volume: " + Folder,
                         "Mount Event|Mounted Volume: " + FtpMountPoint(),
                         "Unmount Event|Unmounted Volume: " + FtpMountPoint()}));
    }

    // Anyone may make a FUSE mount and name its source after one of this user's shares. Another
    // user's is no event of this user's, marks no share, runs no script and is not unmounted; the
    // user's own mounts are told as before.
    void anotherUsersMountIsNotTheUsers() {
        DROVANA_REQUIRE(E2E::HaveProgram("setpriv") && E2E::HaveProgram("fusermount3"),
                        "setpriv and fusermount3 are needed");
        const QString Marker = Dir.filePath("script ran");
        const QString Script = Dir.filePath("on mount.sh");
        E2E::WriteFile(Script, ("touch '" + Marker + "'\n").toUtf8());
        TNetworkShare Data = FtpShare("Data");
        Data.URL = "192.0.2.10";
        Data.Port = 0;
        Data.Username = "bob";
        Data.RemotePath = "/data";
        Data.AutoRunThisScript = true;
        Data.AutoRunScript = Script;
        fmMain->Shares = {Data};
        fmMain->UpdateTrayMenu();

        E2E::TOtherUsersMount Mount;
        const E2E::TStartResult Mounted = Mount.Mount(Dir, "ftp://bob@192.0.2.10/data");
        QVERIFY2(Mounted.Ok, qPrintable(Mounted.Reason));
        const QString Theirs = Mount.MountPoint();
        // A mount of the user's own afterwards: once it is told, the watch has looked at both.
        const QString Own = Dir.filePath("own memory");
        QVERIFY(QDir().mkpath(Own));
        QVERIFY(::mount("tmpfs", QFile::encodeName(Own).constData(), "tmpfs", 0, "size=1m") == 0);
        QTRY_COMPARE(Count(Log(), "Mount event - Volume Mounted " + Own), 1);
        QCOMPARE(Count(Log(), "Mount event - Volume Mounted " + Theirs), 0);
        QVERIFY(!Notifications.Delivered.join('\n').contains(Theirs));
        QCOMPARE(MenuEntry("Data"), QStringLiteral("Data"));
        const QString Report = fmMain->RefreshMountStates();
        QVERIFY2(Report.contains("    Mountpoint : " + Theirs + "\n"), qPrintable(Report));
        QVERIFY(!Report.contains("In list"));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(!QFile::exists(Marker));
        // This test could take it away as root; the program does not.
        QCOMPARE(UnmountVolume(Theirs), "Error - Unmount Operation not permitted on " + Theirs);
        QVERIFY(E2E::IsMountPoint(Theirs));

        QVERIFY(Mount.Unmount());
        QVERIFY(::umount2(QFile::encodeName(Own).constData(), 0) == 0);
        QTRY_COMPARE(Count(Log(), "Unmount event - Volume Unmounted \"" + Own + "\""), 1);
        QCOMPARE(Count(Log(), "Unmount event - Volume Unmounted \"" + Theirs + "\""), 0);
        QVERIFY(!QFile::exists(Marker));
    }

    // "Execute AutoMount" rebuilds no menu of its own: the mount event shows the share mounted, and
    // the unmount from the menu is told.
    void executeAutoMountShowsInTheMenu() {
        TNetworkShare Files = FtpShare("Files");
        Files.AutoMount = true;
        fmMain->Shares = {Files};
        fmMain->UpdateTrayMenu();
        fmMain->TrayMenu_AutoMount->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(fmMain->Shares[0].IsMounted);
        QTRY_COMPARE(MenuEntry("Files"), Mounted("Files"));
        Notifications.Delivered.clear();
        SubItem(ShareItem(fmMain, "Files"), "Unmount Share")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QTRY_VERIFY(Notifications.Delivered.contains("Unmount Event|Unmounted Volume: " + FtpMountPoint()));
        QCOMPARE(MenuEntry("Files"), QStringLiteral("Files"));
    }

    // The link goes: the network check says so, and the status tick unmounts what was mounted once
    // the network has been gone for two seconds; the menu shows it. The link comes back: the share
    // marked for network changes is mounted again.
    void networkGoesAndComesBack() {
        TNetworkShare Files = FtpShare("Files");
        Files.AutoMountOnChange = true;
        fmMain->Shares = {Files, AbsentServerShare()};
        fmMain->QuickUnmount = true;
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Files")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(fmMain->Shares[0].IsMounted);
        QTRY_COMPARE(MenuEntry("Files"), Mounted("Files"));
        UsePolling(2);
        fmMain->dbMenu_ClearLogClick();

        QVERIFY(Network.SetPeerLinkUp(false));
        QTRY_VERIFY(fmMain->NetworkOffline);
        QTRY_VERIFY_WITH_TIMEOUT(!fmMain->Shares[0].IsMounted, SlowMs);
        QTRY_COMPARE(MenuEntry("Files"), QStringLiteral("Files"));
        QStringList Written = Log();
        QCOMPARE(Count(Written, "Network check: Network went offline"), 1);
        QCOMPARE(Count(Written, "Network Disappeared - Quick unmount started."), 1);
        QCOMPARE(Count(Written, "Network disappeared, unmounting: \"Files\" (127.0.0.1)"), 1);
        QVERIFY(!Written.contains("Network Change detected."));
        QVERIFY(!QFile::exists(fmMain->Shares[0].MountPoint + "/hello.txt"));

        fmMain->dbMenu_ClearLogClick();
        QVERIFY(Network.SetPeerLinkUp(true));
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->Shares[0].IsMounted, SlowMs);
        QTRY_COMPARE(MenuEntry("Files"), Mounted("Files"));
        Written = Log();
        QCOMPARE(Count(Written, "Network check: Network came online"), 1);
        QVERIFY(Written.contains("Network Change detected."));
        QCOMPARE(Count(Written, "AutoMount On Network Change: \"Files\" (127.0.0.1)"), 1);
        QVERIFY(!Written.contains("AutoMount On Network Change: \"Away\" (192.0.2.3)"));
        QVERIFY(!fmMain->NetworkOffline);
    }

    // A share that waits for its server: nothing is tried while the server's link is down, and once
    // it is up the status timer mounts the share within two of its ticks.
    void serverThatAppearsIsMounted() {
        QVERIFY(E2E::AddStandbyLink());
        QVERIFY(Network.SetPeerLinkUp(false));
        fmMain->Shares = {PeerShare("Peer files", E2E::TPeerWebDavServer::Port)};
        fmMain->UpdateHelperChecklist();
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->SendHelperMessage("LISTSTATUS").contains("STATUS0=OFFLINE\n"),
                                 SlowMs);
        UsePolling(5);
        QTest::qWait(6000);
        QVERIFY(Ticks >= 1);
        QVERIFY(Log().filter("Server Appeared").isEmpty());
        QVERIFY(!fmMain->Shares[0].IsMounted);

        QVERIFY(Network.SetPeerLinkUp(true));
        const int TicksBefore = Ticks;
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->Shares[0].IsMounted, SlowMs);
        QVERIFY2(Ticks - TicksBefore <= 2, qPrintable(QString::number(Ticks - TicksBefore) + " ticks"));
        QCOMPARE(Log().filter("Server Appeared"),
                 QStringList{"Server Appeared - AutoMount On Appear attempt (1)"});
        QCOMPARE(fmMain->Shares[0].AutoMountOnAppearAttempts, 0);
        QFile Hello(fmMain->Shares[0].MountPoint + "/hello.txt");
        QVERIFY(Hello.open(QIODevice::ReadOnly));
        QCOMPARE(Hello.readAll(), QByteArray("peer"));
        QTRY_COMPARE(MenuEntry("Peer files"), Mounted("Peer files"));
        // The attempt was not the user's: nothing was told of it.
        QVERIFY(!Notifications.Delivered.join('\n').contains("Successful mount"));
    }

    // A server that answers but cannot be mounted from: after the limit the share stops, the log
    // says so, and no further attempt is made.
    void attemptsStopAtTheLimit() {
        QVERIFY(E2E::AddStandbyLink());
        fmMain->Shares = {PeerShare("Closed port", 8081)};
        fmMain->MountOnAppear_Attempts = 2;
        fmMain->UpdateHelperChecklist();
        UsePolling(2);
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->Shares[0].AutoMountOnAppearStop, 60000);
        const QStringList Written = Log();
        QCOMPARE(Written.filter("Server Appeared"),
                 QStringList({"Server Appeared - AutoMount On Appear attempt (1)",
                              "Server Appeared - AutoMount On Appear attempt (2)"}));
        const qsizetype Limit = Written.indexOf("Attempt AutoMountOnAppear: Too many failed attempts (>2)");
        QVERIFY(Limit >= 0);
        QCOMPARE(Written.value(Limit + 1),
                 " --> Disabling AutoMount On Appear for this server (Closed port).");
        const int TicksAtLimit = Ticks;
        QTRY_VERIFY_WITH_TIMEOUT(Ticks >= TicksAtLimit + 2, SlowMs);
        QCOMPARE(Log().filter("Server Appeared").size(), 2);
        QVERIFY(!fmMain->Shares[0].IsMounted);
    }

    // logind announces sleep: the mounted share is noted and the delay lock given back. The share
    // goes during sleep; after the wake it is mounted again and the lock taken anew.
    void sleepAndWakeRemount() {
        fmMain->Shares = {FtpShare("Files")};
        fmMain->RemountOnWakeup = true;
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Files")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(fmMain->Shares[0].IsMounted);
        QTRY_COMPARE(Logind.Inhibitors(), QStringList{"Drovana|sleep|delay"});
        fmMain->dbMenu_ClearLogClick();

        QVERIFY(Logind.EmitPrepareForSleep(true));
        QTRY_VERIFY(Log().contains("Counted 1 Active Share."));
        QVERIFY(Log().contains("Your computer is going into Sleep or Standby Mode."));
        QTRY_COMPARE(Logind.Inhibitors(), QStringList());

        QVERIFY(Gio({"mount", "-u", FtpLocation}));
        QTRY_VERIFY(!fmMain->Shares[0].IsMounted);
        fmMain->dbMenu_ClearLogClick();
        QVERIFY(Logind.EmitPrepareForSleep(false));
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->Shares[0].IsMounted, SlowMs);
        const QStringList Written = Log();
        QVERIFY(Written.filter("Your computer woke up from Sleep or Standby Mode after a ").size() == 1);
        QCOMPARE(Count(Written, "  Active before sleep: Files (127.0.0.1)."), 1);
        QCOMPARE(Count(Written, "  Currently not active - Trying to re-mount now."), 1);
        QTRY_COMPARE(MenuEntry("Files"), Mounted("Files"));
        QTRY_COMPARE(Logind.Inhibitors(), QStringList{"Drovana|sleep|delay"});
    }
};

QTEST_MAIN(TestEventsEndToEnd)
#include "test_events_e2e.moc"
