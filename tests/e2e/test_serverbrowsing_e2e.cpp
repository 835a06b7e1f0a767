// What a real Samba server and a real NFS server offer the share editor.
#include "e2esupport.h"
#include "loginshare.h"
#include "mounttools_browse.h"
#include "sharelisting.h"
#include "testsupport.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

Q_DECLARE_METATYPE(TNetworkShare)

namespace {

constexpr int StandardSMBPort = 445;

} // namespace

class TestServerBrowsingEndToEnd : public QObject {
    Q_OBJECT

    E2E::TSambaServer Samba;
    QTemporaryDir Folder;
    QString Recorder;

    // A stand-in listing tool that only notes that it ran.
    bool ToolRan() const { return QFile::exists(Folder.filePath(QStringLiteral("ran"))); }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"smbclient", "showmount"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        QVERIFY(Folder.isValid());
        Recorder = Folder.filePath(QStringLiteral("recorder"));
        E2E::WriteFile(Recorder, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
        QVERIFY(QFile::setPermissions(Recorder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Also on the standard port, for the shares that have no port of their own.
        const E2E::TStartResult Started = Samba.Start({StandardSMBPort});
        if (!Started.Ok)
            QFAIL(qPrintable(Started.Reason));
        // The server is ready once its first port answers; the standard one may follow later.
        const auto Listening = [] {
            QTcpSocket Probe;
            Probe.connectToHost(QHostAddress::LocalHost, StandardSMBPort);
            return Probe.waitForConnected(500);
        };
        QTRY_VERIFY_WITH_TIMEOUT(Listening(), 10000);
    }
    void cleanupTestCase() { Samba.Stop(); }

    // A long name with blanks and a "|" in its comment is among them, the pipe IPC$ is not.
    void smbShares_data() {
        QTest::addColumn<TNetworkShare>("Share");
        QTest::addColumn<QString>("Paths");
        const QString All = QStringLiteral("/private\n/Projects Archive 2024\n/public\n");
        QTest::newRow("user and password") << LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port,
                                                         E2E::TSambaServer::User, E2E::TSambaServer::Password)
                                           << All;
        QTest::newRow("with domain") << LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port,
                                                   E2E::TSambaServer::User, E2E::TSambaServer::Password,
                                                   "WORKGROUP")
                                     << All;
        QTest::newRow("guest") << LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port, "", "") << All;
        QTest::newRow("wrong password")
            << LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port, E2E::TSambaServer::User, "wrong")
            << "";
        QTest::newRow("user without password")
            << LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port, E2E::TSambaServer::User, "") << "";
        // No port of its own: the standard port is the one asked.
        QTest::newRow("no port, server on the standard port")
            << LoginShare(stSMB, "127.0.0.1", 0, E2E::TSambaServer::User, E2E::TSambaServer::Password) << All;
        QTest::newRow("no port, guest") << LoginShare(stSMB, "127.0.0.1", 0, "", "") << All;
    }
    void smbShares() {
        QFETCH(TNetworkShare, Share);
        QFETCH(QString, Paths);
        QCOMPARE(ListSMBShares(Share), Paths);
    }

    void smbClosedPortRunsNothing() {
        const QString Real = SMBClientProgram();
        SetSMBClientProgram(Recorder);
        const QString Result =
            ListSMBShares(LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port + 1, "", ""));
        SetSMBClientProgram(Real);
        QCOMPARE(Result, QString());
        QVERIFY(!ToolRan());
        // The same stand-in runs when the port answers, so the check above can fail.
        SetSMBClientProgram(Recorder);
        ListSMBShares(LoginShare(stSMB, "127.0.0.1", E2E::TSambaServer::Port, "", ""));
        SetSMBClientProgram(Real);
        QVERIFY(ToolRan());
        QFile::remove(Folder.filePath(QStringLiteral("ran")));
    }

    void nfsExports() {
        DROVANA_REQUIRE(E2E::HaveProgram("ganesha.nfsd"), "nfs-ganesha is not installed");
        const TNetworkShare Share = LoginShare(stNFS, "127.0.0.1", 0, "", "");
        {
            E2E::TNfsServer Nfs;
            const E2E::TStartResult Started = Nfs.Start();
            if (!Started.Ok)
                QFAIL(qPrintable(Started.Reason));
            QCOMPARE(ListNFSExports(Share), QStringLiteral("/export\n"));
        }
        // Without its port mapper the server is not there, and showmount is not started.
        const QString Real = ShowmountProgram();
        SetShowmountProgram(Recorder);
        const QString Result = ListNFSExports(Share);
        SetShowmountProgram(Real);
        QCOMPARE(Result, QString());
        QVERIFY(!ToolRan());
    }
};

QTEST_GUILESS_MAIN(TestServerBrowsingEndToEnd)
#include "test_serverbrowsing_e2e.moc"
