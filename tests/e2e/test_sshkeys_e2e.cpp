// The user's SSH key made and installed on a real sshd with a password, then used to log in.
//
// The server's account exists only inside this test's own mount namespace, whose account
// database also gives root (the client) a temporary home, so ssh's known_hosts lands in the
// test's folder (TSSHServer).
#include "e2esupport.h"
#include "loginshare.h"
#include "mounttools_sshkeys.h"
#include "sshsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString Account = E2E::TSSHServer::PasswordUser;
const QString AccountPassword = E2E::TSSHServer::Password;
constexpr int SSHPort = E2E::TSSHServer::Port;

} // namespace

Q_DECLARE_METATYPE(TNetworkShare)

class TestSSHKeysEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir Folder;
    E2E::TSSHServer Server;

    QString ClientHome() const { return Server.ClientHome(); }
    QString ServerHome() const { return Server.HomeOf(Account); }
    QString Key() const { return ClientHome() + QStringLiteral("/.ssh/id_rsa"); }

    // ssh as the user would use the key afterwards: no password, no question.
    int LogInWithKey(QByteArray* Output = nullptr) {
        QProcess Ssh;
        Ssh.setProcessChannelMode(QProcess::MergedChannels);
        // Its own known_hosts, so that only the code under test writes the user's.
        Ssh.start(QStringLiteral("ssh"),
                  {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o", "IdentitiesOnly=yes", "-o",
                   "StrictHostKeyChecking=accept-new", "-o",
                   "UserKnownHostsFile=" + Folder.filePath("test_known_hosts"), "-i", Key(), "-p",
                   QString::number(SSHPort), "--", Account + "@127.0.0.1", "echo logged in as $(id -un)"});
        if (!Ssh.waitForFinished(60000))
            return -1;
        if (Output)
            *Output = Ssh.readAll();
        return Ssh.exitStatus() == QProcess::NormalExit ? Ssh.exitCode() : -1;
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"sshd", "ssh", "ssh-keygen", "ssh-copy-id", "sshpass"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        QVERIFY(Folder.isValid());
        const E2E::TStartResult Started = Server.Start();
        if (!Started.Ok)
            QFAIL(qPrintable("could not start sshd: " + Started.Reason));
        // ssh-copy-id keeps its scratch files under $HOME/.ssh.
        qputenv("HOME", QFile::encodeName(ClientHome()));
    }
    void init() {
        QDir(ClientHome() + "/.ssh").removeRecursively();
        QDir(ServerHome() + "/.ssh").removeRecursively();
        SSHKeyFile = Key();
    }
    void cleanupTestCase() {
        Server.Stop();
        ResetShareDefaults();
    }

    void generatedKeyInstalledWithPassword() {
        QVERIFY(!SSHKeyExists());
        QVERIFY(CreateSSHKey());
        QVERIFY(LogInWithKey() != 0);
        QVERIFY(CopySSHKeyToServer(LoginShare(stSSH, "127.0.0.1", SSHPort, Account, AccountPassword)));
        QByteArray Output;
        QCOMPARE(LogInWithKey(&Output), 0);
        QCOMPARE(Output.trimmed(), QByteArray("logged in as drovanapw"));
        const QList<QByteArray> PublicKey = E2E::ReadFile(Key() + ".pub").split(' ');
        QVERIFY(PublicKey.size() >= 2);
        QVERIFY(E2E::ReadFile(ServerHome() + "/.ssh/authorized_keys").contains(PublicKey[1]));
        // The server's key was recorded at this first contact, in the user's own known_hosts.
        QCOMPARE(QProcess::execute("ssh-keygen",
                                   {"-F", "[127.0.0.1]:2222", "-f", ClientHome() + "/.ssh/known_hosts"}),
                 0);
    }

    void failedInstallIsReported_data() {
        QTest::addColumn<TNetworkShare>("Share");
        QTest::newRow("wrong password") << LoginShare(stSSH, "127.0.0.1", SSHPort, Account, "wrong password");
        QTest::newRow("empty password") << LoginShare(stSSH, "127.0.0.1", SSHPort, Account, "");
        QTest::newRow("no port: ssh's default, where nothing listens")
            << LoginShare(stSSH, "127.0.0.1", 0, Account, AccountPassword);
    }
    void failedInstallIsReported() {
        QFETCH(TNetworkShare, Share);
        QVERIFY(CreateSSHKey());
        QVERIFY(!CopySSHKeyToServer(Share));
        QVERIFY(!QFileInfo::exists(ServerHome() + "/.ssh/authorized_keys"));
        QVERIFY(LogInWithKey() != 0);
    }

    // The key the user already has is kept; its public half, made again, is the one that gets
    // installed and lets the user in.
    void existingPrivateKeySurvives() {
        QVERIFY(QDir().mkpath(ClientHome() + "/.ssh"));
        QCOMPARE(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", Key()}), 0);
        const QByteArray Private = E2E::ReadFile(Key());
        QVERIFY(QFile::remove(Key() + ".pub"));
        QVERIFY(CreateSSHKey());
        QCOMPARE(E2E::ReadFile(Key()), Private);
        QVERIFY(CopySSHKeyToServer(LoginShare(stSSH, "127.0.0.1", SSHPort, Account, AccountPassword)));
        QCOMPARE(LogInWithKey(), 0);
        QCOMPARE(E2E::ReadFile(Key()), Private);
    }
};

QTEST_GUILESS_MAIN(TestSSHKeysEndToEnd)
#include "test_sshkeys_e2e.moc"
