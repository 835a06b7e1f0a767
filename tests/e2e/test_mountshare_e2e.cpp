// Mounting from the status-bar menu for real: GVfs on a private bus, an FTP server, a peer host
// that can be taken away, and a listener for the Wake-on-LAN packets.
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "fakehelper.h"
#include "mactools_network.h"
#include "mainunit.h"
#include "mounttools.h"
#include "netfsmount.h"
#include "netnamespace.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <unistd.h>

#include "menutestsupport.h"

using namespace MenuTest;

namespace {

TNetworkShare FtpShare(const QString& Name, const QString& Server, int Port) {
    TNetworkShare S = NewMenuShare(Name, stFTP);
    S.UseVolumes = true;
    S.URL = Server;
    S.Port = Port;
    S.RemotePath = QString();
    return S;
}

} // namespace

class TestMountShareEndToEnd : public QObject {
    Q_OBJECT

    E2E::TSessionBus Bus;
    E2E::TFtpServer Ftp;
    E2E::TSambaServer Samba;
    E2E::TPeerNetwork Network;
    TRecordingCenter Notifications;
    // The window reaches the helper at start; without one that answers it would try to install
    // it through pkexec.
    std::unique_ptr<TFakeHelper> Helper;

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"dbus-daemon", "vsftpd", "smbd", "ping", "ip"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        const QString NetworkFailure = Network.Start();
        if (!NetworkFailure.isEmpty())
            QFAIL(qPrintable(NetworkFailure));
        // Its thread comes only now: a process with threads cannot enter a network namespace.
        Helper = std::make_unique<TFakeHelper>();
        for (const E2E::TStartResult& Started : {Bus.Start(), Ftp.Start(), Samba.Start()})
            if (!Started.Ok)
                QFAIL(qPrintable("could not start a peer: " + Started.Reason));
        SetNetFSMountTimeout(20000);
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        SetSheetDialogAnswerer([](QMessageBox& Box) { return Box.buttons().value(0); });
    }
    void cleanupTestCase() {
        SetSheetDialogAnswerer({});
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Bus.Stop();
        Ftp.Stop();
        Samba.Stop();
        Helper.reset();
        Network.Stop();
    }
    void init() {
        Notifications.Delivered.clear();
        CreateWindowsForMounting();
        fmMain->dbMenu_ClearLogClick();
    }
    void cleanup() {
        // Nothing stays mounted between tests.
        for (TNetworkShare& Share : fmMain->Shares)
            if (Share.IsMounted)
                fmMain->UnmountShare(Share);
        DestroyApplicationWindows();
        Network.SetPeerLinkUp(true);
    }

    // Wakes the server, pings it, mounts it from the menu item; the menu then shows the mounted
    // share's sub-menu, and unmounting from it takes the share away again.
    void wakePingMountFromMenu() {
        QUdpSocket Listener;
        QVERIFY(Listener.bind(QHostAddress::LocalHost, 0));
        TNetworkShare Share = FtpShare("Files", "127.0.0.1", E2E::TFtpServer::Port);
        Share.WakeOnLAN = true;
        Share.WOLMac = "00:1B:63:04:0E:F6";
        Share.WOLBroadcast = "127.0.0.1";
        Share.WOLPort = Listener.localPort();
        Share.WOLDelay = 1;
        Share.PingFirst = true;
        fmMain->Shares = {Share};
        fmMain->UpdateTrayMenu();
        QCOMPARE(SubItems(ShareItem(fmMain, "Files")), QStringList());

        ShareItem(fmMain, "Files")->trigger();
        QVERIFY(MountRequestsDone(fmMain));

        QCOMPARE(TestSupport::ReceiveDatagrams(Listener, 4),
                 QList<QByteArray>(4, WakeOnLANPacket("00:1B:63:04:0E:F6")));
        const TNetworkShare& Mounted = fmMain->Shares[0];
        QVERIFY2(Mounted.IsMounted, qPrintable(LogLines(fmMain).join('\n')));
        QVERIFY(Mounted.MountPoint.startsWith(Bus.RuntimeDir() + "/gvfs/ftp:"));
        QFile Hello(Mounted.MountPoint + "/hello.txt");
        QVERIFY(Hello.open(QIODevice::ReadOnly));
        QCOMPARE(Hello.readAll(), QByteArray("ftp"));
        Hello.close();
        QCOMPARE(SubItems(ShareItem(fmMain, "Files")),
                 (QStringList{"Reveal in File Manager", "Unmount Share"}));
        QVERIFY(fmMain->HasActiveShares);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 QStringList{"Successful mount|Mounted: 127.0.0.1/"});

        const QAction* Unmount = nullptr;
        for (QAction* Sub : ShareItem(fmMain, "Files")->menu()->actions())
            if (Sub->text() == "Unmount Share")
                Unmount = Sub;
        const_cast<QAction*>(Unmount)->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(SubItems(ShareItem(fmMain, "Files")), QStringList());
        QVERIFY(!QFile::exists(Mounted.MountPoint + "/hello.txt"));
    }

    // SMB share names are not told apart by case, and GVfs shows them in lower case: a share
    // named with capitals is announced once as mounted, marked in the menu, and unmounted from
    // there; a second click would have found it mounted.
    void smbShareNamedWithCapitals() {
        TNetworkShare Share = NewMenuShare("Archive", stSMB);
        Share.UseVolumes = true;
        Share.URL = "127.0.0.1";
        Share.Port = E2E::TSambaServer::Port;
        Share.RemotePath = "/Projects Archive 2024";
        fmMain->Shares = {Share};
        fmMain->UpdateTrayMenu();

        ShareItem(fmMain, "Archive")->trigger();
        QVERIFY(MountRequestsDone(fmMain));

        QVERIFY2(fmMain->Shares[0].IsMounted, qPrintable(LogLines(fmMain).join('\n')));
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 QStringList{"Successful mount|Mounted: 127.0.0.1//Projects Archive 2024"});
        QCOMPARE(SubItems(ShareItem(fmMain, "Archive")),
                 (QStringList{"Reveal in File Manager", "Unmount Share"}));
        QTRY_COMPARE_WITH_TIMEOUT(E2E::ReadFile(fmMain->Shares[0].MountPoint + "/hello.txt"),
                                  QByteArray("public"), 5000);

        Notifications.Delivered.clear();
        QAction* Unmount = nullptr;
        for (QAction* Sub : ShareItem(fmMain, "Archive")->menu()->actions())
            if (Sub->text() == "Unmount Share")
                Unmount = Sub;
        QVERIFY(Unmount);
        Unmount->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(SubItems(ShareItem(fmMain, "Archive")), QStringList());
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered), QStringList());
        QCOMPARE(fmMain->RefreshMountStates(), QStringLiteral("No mounted volumes found."));
    }

    // A server that does not answer its ping is not mounted at all.
    void pingFirstAgainstAbsentHost() {
        QVERIFY(Network.SetPeerLinkUp(false));
        TNetworkShare Share = FtpShare("Away", E2E::TPeerNetwork::PeerAddress, E2E::TFtpServer::Port);
        Share.PingFirst = true;
        fmMain->Shares = {Share};
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Away")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 QStringList{"Mounting failed|Server Away (192.0.2.2) appears to be OFFLINE."});
        QVERIFY(LogLines(fmMain).contains("  Required server PING first failed - Server may be OFFLINE"));
        QVERIFY(!LogLines(fmMain).contains("Mount method: GVfs"));
    }

    // The automatic pass pings inside the fallback route: the absent server's fallback is
    // mounted, and the fallback's own fallback is never tried.
    void fallbackTriedOnce() {
        QVERIFY(Network.SetPeerLinkUp(false));
        TNetworkShare Primary = FtpShare("Primary", E2E::TPeerNetwork::PeerAddress, E2E::TFtpServer::Port);
        TNetworkShare Backup = FtpShare("Backup", "127.0.0.1", E2E::TFtpServer::Port);
        TNetworkShare Last = FtpShare("Last", "127.0.0.1", 2122);
        Primary.PingFirst = true;
        Primary.AutoMount = true;
        Primary.FallbackServerGUID = Backup.ShareGUID;
        Backup.FallbackServerGUID = Last.ShareGUID;
        fmMain->Shares = {Primary, Backup, Last};
        fmMain->TrayMenu_AutoMount->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        const QStringList Log = LogLines(fmMain);
        QCOMPARE(Log.count("Mount failed: Trying fallback server (Backup) now"), 1);
        QVERIFY(!Log.join('\n').contains("Trying fallback server (Last)"));
        QCOMPARE(Log.count("Trying to mount 127.0.0.1"), 1);
        QVERIFY(fmMain->Shares[1].IsMounted);
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(Notifications.Delivered.contains("Successful mount|Mounted Fallback Server: 127.0.0.1/"));
        fmMain->UpdateTrayMenu();
        QCOMPARE(SubItems(ShareItem(fmMain, "Backup")),
                 (QStringList{"Reveal in File Manager", "Unmount Share"}));
    }

    // A second share of a server that GVfs mounts already is mounted, revealed and announced like
    // any other; a path that is not on the server is not; unmounting one share of the server
    // takes the others with it, and the user is told which.
    void twoFtpSharesOfOneServer() {
        TNetworkShare Root = FtpShare("Root", "127.0.0.1", E2E::TFtpServer::Port);
        TNetworkShare Pub = FtpShare("Pub", "127.0.0.1", E2E::TFtpServer::Port);
        Pub.RemotePath = "/pub";
        Pub.RevealOnMount = true;
        Pub.AutoMountOnAppear = true;
        TNetworkShare Missing = FtpShare("Missing", "127.0.0.1", E2E::TFtpServer::Port);
        Missing.RemotePath = "/nosuchdir";
        fmMain->Shares = {Root, Pub, Missing};
        QStringList Revealed;
        fmMain->RevealInFileManager = [&Revealed](const QString& Path, bool) { Revealed << Path; };
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Root")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY2(fmMain->Shares[0].IsMounted, qPrintable(LogLines(fmMain).join('\n')));

        Notifications.Delivered.clear();
        ShareItem(fmMain, "Pub")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        const TNetworkShare& Mounted = fmMain->Shares[1];
        QVERIFY2(Mounted.IsMounted, qPrintable(LogLines(fmMain).join('\n')));
        QCOMPARE(Mounted.MountPoint, fmMain->Shares[0].MountPoint + "/pub");
        QVERIFY(!Mounted.AutoMountOnAppearStop);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 QStringList{"Successful mount|Mounted: 127.0.0.1//pub"});
        QCOMPARE(Revealed, QStringList{Mounted.MountPoint});
        QVERIFY(ShareItem(fmMain, "Pub")->menu());
        // The bridge may still hold, for a moment, that an earlier case's folder of this server went.
        QTRY_COMPARE_WITH_TIMEOUT(E2E::ReadFile(Mounted.MountPoint + "/hello.txt"), QByteArray("ftp"), 5000);

        Notifications.Delivered.clear();
        ShareItem(fmMain, "Missing")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[2].IsMounted);
        QVERIFY(fmMain->Shares[0].IsMounted);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 (QStringList{"Mount failed|Error: Error - Share point not available",
                              "Mounting failed|Mounting \"Missing\" seems to have failed."}));

        Notifications.Delivered.clear();
        fmMain->UnmountShare(fmMain->Shares[1]);
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 QStringList{
                     "Also unmounted|\"Root\" went with \"Pub\" (one mount of 127.0.0.1 served them all)."});
        QVERIFY(LogLines(fmMain).contains(
            "Unmounting \"Pub\" also unmounted \"Root\": one mount of 127.0.0.1 served them all."));
    }

    // A share whose path is not on the server reports the failure and leaves no mount behind.
    void missingPathLeavesNoMount() {
        TNetworkShare Missing = FtpShare("Missing", "127.0.0.1", E2E::TFtpServer::Port);
        Missing.RemotePath = "/nosuchdir";
        fmMain->Shares = {Missing};
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Missing")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(Notifications.Delivered.contains("Mount failed|Error: Error - Share point not available"));
        QVERIFY(!Notifications.Delivered.join('\n').contains("Successful mount"));
        QCOMPARE(fmMain->RefreshMountStates(), QStringLiteral("No mounted volumes found."));
    }

    void pingButton() {
        fmMain->btnPingServerClick("127.0.0.1");
        QVERIFY(LogLines(fmMain).contains("PING: Successfully Pinged 127.0.0.1"));
        QVERIFY(Network.SetPeerLinkUp(false));
        fmMain->btnPingServerClick(E2E::TPeerNetwork::PeerAddress);
        QVERIFY(LogLines(fmMain).contains("PING: Failed to Ping 192.0.2.2"));
    }
};

QTEST_MAIN(TestMountShareEndToEnd)
#include "test_mountshare_e2e.moc"
