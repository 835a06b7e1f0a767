#include "e2esupport.h"
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "mounttools_netfs.h"
#include "netfsmount.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TNetworkShare)

namespace {

TNetworkShare MakeShare(TNetworkShareType Type, const QString& Path, int Port) {
    TNetworkShare S;
    InitShare(S);
    S.isEnabledInMenu = true;
    S.ShareType = Type;
    S.UseVolumes = true;
    S.URL = QStringLiteral("127.0.0.1");
    S.RemotePath = Path;
    S.Port = Port;
    S.UseSSL = false;
    S.MenuName = ShareTypeToStr(Type) + Path;
    return S;
}

TNetworkShare AtServer(TNetworkShare S, const QString& Server) {
    S.URL = Server;
    return S;
}

TNetworkShare WithLogin(TNetworkShare S, const QString& User, const QString& Password) {
    S.UseLogin = true;
    S.Username = User;
    S.Password = Password;
    return S;
}

} // namespace

// Mounts shares of real servers through the network-file-system route on GVfs, reads them,
// finds them in the mount table and unmounts them.
class TestNetFSEndToEnd : public QObject {
    Q_OBJECT

    E2E::TSessionBus Bus;
    E2E::TSambaServer Samba;
    E2E::TFtpServer Ftp;
    E2E::TWebDavServer WebDav;
    E2E::TNfsServer Nfs;
    QStringList Log;

    // Unmounts MountPoint once nothing uses it. The bridge lets go of a file read through it a
    // moment after the read, and until then the mount is busy: the unmount is asked again while it
    // is refused as busy, for up to 10 s. What the last one said ('' on success).
    static QString UnmountOnceFree(const QString& MountPoint) {
        const QDeadlineTimer Deadline(10000);
        QString Said = UnmountVolume(MountPoint);
        while (Said.startsWith(QLatin1String("Error - Device or resource busy")) && !Deadline.hasExpired()) {
            QTest::qWait(50);
            Said = UnmountVolume(MountPoint);
        }
        return Said;
    }

    void RequireStarted(const E2E::TStartResult& Result) {
        if (!Result.Ok)
            QFAIL(qPrintable("could not start a peer: " + Result.Reason));
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"dbus-daemon", "smbd", "vsftpd", "rclone", "ganesha.nfsd", "rpcbind"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        DROVANA_REQUIRE(QFile::exists("/usr/libexec/gvfsd") || QFile::exists("/usr/lib/gvfs/gvfsd"),
                        "GVfs is not installed");
        RequireStarted(Bus.Start());
        RequireStarted(Samba.Start());
        RequireStarted(Ftp.Start());
        RequireStarted(WebDav.Start());
        RequireStarted(Nfs.Start());
        SetNetFSMountTimeout(30000);
        SetLogFunction([this](const QString& Message, bool) { Log << Message; });
    }

    void cleanupTestCase() {
        SetLogFunction({});
        // GVfs goes with the bus; the servers after it.
        Bus.Stop();
        Nfs.Stop();
        WebDav.Stop();
        Ftp.Stop();
        Samba.Stop();
    }

    // A failed case leaves no mount to the next.
    void cleanup() {
        for (const TMountEntry& Entry : ReadMountTable())
            if (Entry.MountPoint.startsWith(Bus.RuntimeDir() + "/gvfs/"))
                UnmountVolume(Entry.MountPoint);
    }

    void mountReadFindUnmount_data() {
        QTest::addColumn<TNetworkShare>("Target");
        QTest::addColumn<QByteArray>("Content");
        QTest::newRow("smb user share") << WithLogin(MakeShare(stSMB, "/private", 4455),
                                                     E2E::TSambaServer::User, E2E::TSambaServer::Password)
                                        << QByteArray("private");
        QTest::newRow("smb guest share") << MakeShare(stSMB, "/public", 4455) << QByteArray("public");
        // Samba listens on the IPv6 loopback too; the address is stored as typed, with or without
        // brackets.
        QTest::newRow("smb guest share at an IPv6 literal")
            << AtServer(MakeShare(stSMB, "/public", 4455), "::1") << QByteArray("public");
        QTest::newRow("smb user share at an IPv6 literal in brackets")
            << AtServer(WithLogin(MakeShare(stSMB, "/private", 4455), E2E::TSambaServer::User,
                                  E2E::TSambaServer::Password),
                        "[::1]")
            << QByteArray("private");
        // A path stored without its leading "/" names the same share.
        QTest::newRow("smb path without slash") << MakeShare(stSMB, "public", 4455) << QByteArray("public");
        // GVfs shows SMB share names in lower case: the share is found all the same.
        QTest::newRow("smb share name with capitals and blanks")
            << MakeShare(stSMB, "/Projects Archive 2024", 4455) << QByteArray("public");
        QTest::newRow("smb folder in a share named with capitals")
            << MakeShare(stSMB, "/Projects Archive 2024/Sub", 4455) << QByteArray("public sub");
        // Login asked for, but no password stored: the mount goes as guest.
        QTest::newRow("ftp anonymous") << WithLogin(MakeShare(stFTP, "", 2121), "", "") << QByteArray("ftp");
        QTest::newRow("webdav") << WithLogin(MakeShare(stWebDav, "/", 8080), E2E::TWebDavServer::User,
                                             E2E::TWebDavServer::Password)
                                << QByteArray("webdav");
        // One GVfs mount serves the whole server; a share with a path is found at that path of it.
        QTest::newRow("ftp path") << WithLogin(MakeShare(stFTP, "/pub", 2121), "", "") << QByteArray("ftp");
        QTest::newRow("webdav path") << WithLogin(MakeShare(stWebDav, "/sub", 8080), E2E::TWebDavServer::User,
                                                  E2E::TWebDavServer::Password)
                                     << QByteArray("webdav");
        QTest::newRow("nfs") << MakeShare(stNFS, "/export", 0) << QByteArray("nfs");
    }
    void mountReadFindUnmount() {
        QFETCH(TNetworkShare, Target);
        QFETCH(QByteArray, Content);
        // Decoys: the same server with another path, and a disabled copy of the target.
        TNetworkShare Other = Target;
        Other.ShareGUID = NewGUIDString();
        Other.RemotePath = "/elsewhere";
        TNetworkShare Disabled = Target;
        Disabled.ShareGUID = NewGUIDString();
        Disabled.isEnabledInMenu = false;
        TNetworkShares Shares{Other, Disabled, Target};
        TNetworkShare& Share = Shares[2];

        Log.clear();
        QCOMPARE(MountWithNetFS(Shares, Share), QString());
        QCOMPARE(Log, QStringList{"Mount method: GVfs"});

        const QString Report = RefreshMountStates(Shares);
        QVERIFY2(Share.IsMounted, qPrintable(Report));
        QVERIFY(!Shares[0].IsMounted);
        QVERIFY(!Shares[1].IsMounted);
        QVERIFY2(Share.MountPoint.startsWith(Bus.RuntimeDir() + "/gvfs/"), qPrintable(Share.MountPoint));
        QVERIFY(Report.contains("    Mountpoint : " + Share.MountPoint + "\n"));
        QCOMPARE(Report.count(QLatin1String("In list    : Yes")), 1);
        // The bridge may still hold, for a moment, that this server's folder vanished in an earlier row.
        QTRY_COMPARE_WITH_TIMEOUT(E2E::ReadFile(Share.MountPoint + "/hello.txt"), Content, 5000);

        // A second mount of the same share is refused as already mounted.
        Share.AutoMountOnAppear = true;
        QCOMPARE(MountWithNetFS(Shares, Share), QStringLiteral("Error - Share already mounted"));
        QVERIFY(Share.AutoMountOnAppearStop);

        const QString MountPoint = Share.MountPoint;
        QCOMPARE(UnmountOnceFree(MountPoint), QString());
        RefreshMountStates(Shares);
        QVERIFY(!Share.IsMounted);
        QCOMPARE(Share.MountPoint, MountPoint);
        QVERIFY(!QFile::exists(MountPoint + "/hello.txt"));
        QCOMPARE(RefreshMountStates(Shares), QStringLiteral("No mounted volumes found."));
    }

    // GVfs mounts an FTP or WebDAV server once for all its paths, and answers "already mounted"
    // for a second path of it: a second share of the server is mounted when its path is there.
    void secondShareOfOneServer_data() {
        QTest::addColumn<TNetworkShare>("First");
        QTest::addColumn<QString>("SecondPath");
        QTest::addColumn<QByteArray>("Content");
        QTest::newRow("ftp") << WithLogin(MakeShare(stFTP, "", 2121), "", "") << "/pub" << QByteArray("ftp");
        QTest::newRow("webdav") << WithLogin(MakeShare(stWebDav, "/", 8080), E2E::TWebDavServer::User,
                                             E2E::TWebDavServer::Password)
                                << "/sub" << QByteArray("webdav");
    }
    void secondShareOfOneServer() {
        QFETCH(TNetworkShare, First);
        QFETCH(QString, SecondPath);
        QFETCH(QByteArray, Content);
        TNetworkShare Second = First;
        Second.ShareGUID = NewGUIDString();
        Second.RemotePath = SecondPath;
        Second.AutoMountOnAppear = true;
        TNetworkShare Missing = First;
        Missing.ShareGUID = NewGUIDString();
        Missing.RemotePath = "/nosuchdir";
        TNetworkShares Shares{First, Second, Missing};

        QCOMPARE(MountWithNetFS(Shares, Shares[0]), QString());
        QCOMPARE(MountWithNetFS(Shares, Shares[1]), QString());
        QVERIFY(!Shares[1].AutoMountOnAppearStop);
        // A missing path of the mounted server fails, and the server's mount stays for the first.
        QCOMPARE(MountWithNetFS(Shares, Shares[2]), QStringLiteral("Error - Share point not available"));
        const QString Report = RefreshMountStates(Shares);
        QVERIFY2(Shares[0].IsMounted && Shares[1].IsMounted && !Shares[2].IsMounted, qPrintable(Report));
        QCOMPARE(Shares[1].MountPoint, Shares[0].MountPoint + SecondPath);
        QTRY_COMPARE_WITH_TIMEOUT(E2E::ReadFile(Shares[1].MountPoint + "/hello.txt"), Content, 5000);
        // Now the second share is mounted, and a mount of it again is refused as such.
        QCOMPARE(MountWithNetFS(Shares, Shares[1]), QStringLiteral("Error - Share already mounted"));

        // One mount serves both: unmounting the second takes the first with it.
        QCOMPARE(UnmountOnceFree(Shares[1].MountPoint), QString());
        QCOMPARE(RefreshMountStates(Shares), QStringLiteral("No mounted volumes found."));
        QVERIFY(!Shares[0].IsMounted && !Shares[1].IsMounted);
    }

    // A server that takes the connection and then says nothing cannot hold the program.
    void deadServerTimesOut() {
        const int Silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(Silent >= 0);
        sockaddr_in Address = {};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(4457);
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(Silent, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
        QCOMPARE(::listen(Silent, 16), 0);
        SetNetFSMountTimeout(3000);
        TNetworkShares Shares{MakeShare(stSMB, "/public", 4457)};
        QElapsedTimer Timer;
        Timer.start();
        const QString Result = MountWithNetFS(Shares, Shares[0]);
        const qint64 Elapsed = Timer.elapsed();
        SetNetFSMountTimeout(30000);
        ::close(Silent);
        QCOMPARE(Result, QStringLiteral("Error - Connection timed out"));
        QVERIFY2(Elapsed < 8000, qPrintable(QString::number(Elapsed)));
    }

    void failures_data() {
        QTest::addColumn<TNetworkShare>("Target");
        QTest::addColumn<QString>("Text");
        QTest::newRow("smb wrong password")
            << WithLogin(MakeShare(stSMB, "/private", 4455), E2E::TSambaServer::User, "wrong")
            << "Error - Unknown user or invalid password";
        QTest::newRow("smb guest on a user share")
            << WithLogin(MakeShare(stSMB, "/private", 4455), "", "") << "Error - Guest access not allowed";
        QTest::newRow("smb unknown share") << WithLogin(MakeShare(stSMB, "/nosuch", 4455),
                                                        E2E::TSambaServer::User, E2E::TSambaServer::Password)
                                           << "Error - Share point not available";
        QTest::newRow("smb refused") << MakeShare(stSMB, "/public", 4456) << "Error - Connection refused";
        QTest::newRow("ftp refused") << MakeShare(stFTP, "", 2122) << "Error - Connection refused";
        QTest::newRow("ftp login refused") << WithLogin(MakeShare(stFTP, "", 2121), "bob", "nope")
                                           << "Error - Unknown user or invalid password";
        QTest::newRow("webdav wrong password")
            << WithLogin(MakeShare(stWebDav, "/", 8080), E2E::TWebDavServer::User, "wrong")
            << "Error - Unknown user or invalid password";
        QTest::newRow("webdav as guest")
            << WithLogin(MakeShare(stWebDav, "/", 8080), "", "") << "Error - Guest access not allowed";
        // GVfs mounts the server whatever the path: a path that is not there is no mount.
        QTest::newRow("ftp missing path")
            << MakeShare(stFTP, "/nosuchdir", 2121) << "Error - Share point not available";
        QTest::newRow("ftp path names a file")
            << MakeShare(stFTP, "/hello.txt", 2121) << "Error - Share point not available";
        QTest::newRow("webdav missing path")
            << WithLogin(MakeShare(stWebDav, "/nosuchdir", 8080), E2E::TWebDavServer::User,
                         E2E::TWebDavServer::Password)
            << "Error - Share point not available";
        QTest::newRow("nfs unknown export")
            << MakeShare(stNFS, "/nosuch", 0) << "Error - Share point not available";
        TNetworkShare UnknownHost = MakeShare(stSMB, "/public", 4455);
        UnknownHost.URL = "drovana-test-host.invalid";
        QTest::newRow("smb unknown host") << UnknownHost << "Error - Unable to reach server";
    }
    void failures() {
        QFETCH(TNetworkShare, Target);
        QFETCH(QString, Text);
        TNetworkShares Shares{Target};
        QCOMPARE(MountWithNetFS(Shares, Shares[0]), Text);
        QCOMPARE(RefreshMountStates(Shares), QStringLiteral("No mounted volumes found."));
        QVERIFY(!Shares[0].IsMounted);
    }
};

QTEST_GUILESS_MAIN(TestNetFSEndToEnd)
#include "test_netfs_e2e.moc"
