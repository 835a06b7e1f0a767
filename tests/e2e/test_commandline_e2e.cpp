// The command-line route for real: WebDAV through mount.davfs against rclone's WebDAV server and
// FTP through rclone mount against vsftpd, into made folders whose names have a blank and a
// quote; the mounts are read, found by the mount-state refresh and unmounted.
#include "e2esupport.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "mounttools_routes.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr int DavPort = 8081;
const QString DavUser = QStringLiteral("dav user");
const QString DavPassword = QStringLiteral("da v#\\\"'@$(touch MARK)");

} // namespace

class TestCommandLineEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;
    E2E::TFtpServer Ftp;
    E2E::TChild Dav;
    QStringList Log;

    TNetworkShare Share(TNetworkShareType Type, int Port, const QString& Path) const {
        TNetworkShare S;
        InitShare(S);
        S.ShareType = Type;
        S.isEnabledInMenu = true;
        S.URL = QStringLiteral("127.0.0.1");
        S.Port = Port;
        S.RemotePath = Path;
        S.UseVolumes = false;
        S.UseSSL = false;
        S.CustomMountPath = Dir.filePath(QStringLiteral("it's mine")) + QLatin1Char('/');
        return S;
    }

    // Mounts, reads hello.txt, finds the mount in the refresh and unmounts it.
    void MountReadUnmount(TNetworkShare Entry, const QByteArray& Content) {
        TNetworkShares Shares{Entry};
        QVERIFY2(MountWithCommandLine(Shares, Shares[0]), qPrintable(Log.join('\n')));
        const QString Folder = Shares[0].MountPoint;
        QCOMPARE(Folder, Dir.filePath(QStringLiteral("it's mine/")) + QFileInfo(Entry.RemotePath).fileName() +
                             QStringLiteral(" (127.0.0.1)"));
        QCOMPARE(E2E::ReadFile(Folder + QStringLiteral("/hello.txt")), Content);
        Shares[0].MountPoint.clear();
        const QString Report = RefreshMountStates(Shares);
        QVERIFY2(Shares[0].IsMounted, qPrintable(Report));
        QCOMPARE(Shares[0].MountPoint, Folder);
        QVERIFY(Report.contains(QStringLiteral("\n    In list    : Yes")));
        QVERIFY(!Log.join('\n').contains(QStringLiteral("da v")));
        QCOMPARE(UnmountVolume(Folder), QString());
        RefreshMountStates(Shares);
        QVERIFY(!Shares[0].IsMounted);
        QTRY_VERIFY(!QFile::exists(Folder + QStringLiteral("/hello.txt")));
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        QVERIFY(E2E::InPrivateMountNamespace());
        for (const char* Program : {"mount.davfs", "rclone", "vsftpd", "fusermount3"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        // davfs2 keeps its cache under /var/cache: here, one of this test's own.
        QVERIFY(QFileInfo(QStringLiteral("/var/cache/davfs2")).isDir());
        QVERIFY(::mount("tmpfs", "/var/cache/davfs2", "tmpfs", 0, nullptr) == 0);

        const E2E::TStartResult Started = Ftp.Start();
        if (!Started.Ok)
            QFAIL(qPrintable("could not start a peer: " + Started.Reason));
        const QString Served = E2E::MakeReadableFolder(Dir, QStringLiteral("dav/sub dir"));
        E2E::WriteFile(Served + QStringLiteral("/hello.txt"), "webdav");
        E2E::WriteFile(Dir.filePath(QStringLiteral("rclone.conf")), "");
        QVERIFY(Dav.Start(QStringLiteral("rclone"),
                          {"serve", "webdav", Dir.filePath(QStringLiteral("dav")), "--addr",
                           "127.0.0.1:" + QString::number(DavPort), "--user", DavUser, "--pass", DavPassword,
                           "--config", Dir.filePath(QStringLiteral("rclone.conf"))},
                          Dir.filePath(QStringLiteral("rclone.out"))));
        QVERIFY(TestSupport::WaitForPort(QStringLiteral("127.0.0.1"), DavPort, 20000));
    }
    void cleanupTestCase() {
        Dav.Stop();
        Ftp.Stop();
        ::umount2("/var/cache/davfs2", MNT_DETACH);
    }
    void init() {
        Log.clear();
        SetLogFunction([this](const QString& Message, bool) { Log << Message; });
    }
    void cleanup() { SetLogFunction({}); }

    void webDavThroughDavfs() {
        TNetworkShare S = Share(stWebDav, DavPort, QStringLiteral("/sub dir"));
        S.Username = DavUser;
        S.Password = DavPassword;
        MountReadUnmount(S, "webdav");
        QVERIFY(!QFile::exists(QDir::currentPath() + QStringLiteral("/MARK")));
    }

    void webDavWithAWrongPassword() {
        TNetworkShare S = Share(stWebDav, DavPort, QStringLiteral("/sub dir"));
        S.Username = DavUser;
        S.Password = QStringLiteral("wrong");
        // A folder left from an earlier mount is used again and kept; this one is made now.
        QDir().rmdir(Dir.filePath(QStringLiteral("it's mine/sub dir (127.0.0.1)")));
        TNetworkShares Shares{S};
        QVERIFY(!MountWithCommandLine(Shares, Shares[0]));
        QCOMPARE(Log.last(), QStringLiteral("Result: Mount failed"));
        // The folder made for the mount is gone again.
        QVERIFY(!QFileInfo::exists(Shares[0].MountPoint));
    }

    void ftpThroughRclone() {
        MountReadUnmount(Share(stFTP, E2E::TFtpServer::Port, QStringLiteral("/pub")), "ftp");
    }

    // Another user's FUSE mount whose source name holds line feeds that read as the mount point of
    // the share's folder: the report shows them escaped, and the share is mounted into the folder
    // left from its earlier mount, which nothing is mounted at, not into a new "-1".
    void anotherUsersForgedLinesChangeNothing() {
        const TNetworkShare Entry = Share(stFTP, E2E::TFtpServer::Port, QStringLiteral("/pub"));
        const QString Folder = Dir.filePath(QStringLiteral("it's mine/pub (127.0.0.1)"));
        QVERIFY(QDir().mkpath(Folder));
        const QString Forged = QStringLiteral("evil\n    Mountpoint : ") + Folder + QLatin1Char('\n');
        E2E::TOtherUsersMount Theirs;
        const E2E::TStartResult Mounted = Theirs.Mount(Dir, Forged);
        DROVANA_REQUIRE(Mounted.Ok, Mounted.Reason);

        TNetworkShares Shares{Entry};
        const QStringList Lines = RefreshMountStates(Shares).split(QLatin1Char('\n'));
        const QString Escaped =
            QStringLiteral("evil\\x0A    Mountpoint : ") + Folder + QStringLiteral("\\x0A");
        QVERIFY2(Lines.contains(QStringLiteral(" -> Server     : evil\\x0A    Mountpoint  (") + Escaped +
                                QLatin1Char(')')),
                 qPrintable(Lines.join('\n')));
        QVERIFY2(Lines.contains(QStringLiteral("    Mountpoint : ") + Theirs.MountPoint()),
                 qPrintable(Lines.join('\n')));
        QVERIFY(!Lines.contains(QStringLiteral("    Mountpoint : ") + Folder));
        QCOMPARE(Lines.size(), 6);

        QVERIFY2(MountWithCommandLine(Shares, Shares[0]), qPrintable(Log.join('\n')));
        QCOMPARE(Shares[0].MountPoint, Folder);
        QCOMPARE(E2E::ReadFile(Folder + QStringLiteral("/hello.txt")), QByteArray("ftp"));
        QCOMPARE(UnmountVolume(Folder), QString());
        QVERIFY(Theirs.Unmount());
    }
};

QTEST_GUILESS_MAIN(TestCommandLineEndToEnd)
#include "test_commandline_e2e.moc"
