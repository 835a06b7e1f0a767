// The user's SSH key made and installed on a real sshd with a password, then used to log in.
//
// The server's account exists only inside a mount namespace of this test process: copies of
// passwd, shadow and group with the account added are bound over the files of /etc there, and
// the copy of passwd also gives root (the client) a temporary home, so ssh's known_hosts lands in
// the test's folder. The real files of /etc are only read.
#include "e2esupport.h"
#include "loginshare.h"
#include "mounttools_sshkeys.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <crypt.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Account = QStringLiteral("drovanakey");
const QString AccountPassword = QStringLiteral("key secret 1");
constexpr int SSHPort = 2222;

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// The same file with Line added, written to Copy and bound over Original.
QString BindWithLine(const QString& Original, const QString& Copy, QByteArray Content,
                     const QByteArray& Line) {
    if (!Content.isEmpty() && !Content.endsWith('\n'))
        Content += '\n';
    E2E::WriteFile(Copy, Content + Line + '\n');
    ::chmod(QFile::encodeName(Copy).constData(), 0644);
    if (::mount(QFile::encodeName(Copy).constData(), QFile::encodeName(Original).constData(), nullptr,
                MS_BIND, nullptr) != 0)
        return QStringLiteral("cannot bind a copy over ") + Original;
    return QString();
}

// /etc/passwd with root's home folder replaced.
QByteArray PasswdWithRootHome(const QByteArray& Passwd, const QString& Home) {
    QList<QByteArray> Lines = Passwd.split('\n');
    for (QByteArray& Line : Lines) {
        QList<QByteArray> Fields = Line.split(':');
        if (Fields.size() == 7 && Fields[0] == "root") {
            Fields[5] = QFile::encodeName(Home);
            Line = Fields.join(':');
        }
    }
    return Lines.join('\n');
}

uid_t FreeUid() {
    for (uid_t Uid = 47311; Uid < 48000; ++Uid)
        if (!::getpwuid(Uid))
            return Uid;
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(TNetworkShare)

class TestSSHKeysEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir Folder;
    QString ClientHome;
    QString ServerHome;
    uid_t Uid = 0;
    E2E::TChild Server;

    QString Key() const { return ClientHome + QStringLiteral("/.ssh/id_rsa"); }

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

    QString StartServer() {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot make a private mount namespace");
        Uid = FreeUid();
        if (Uid == 0)
            return QStringLiteral("no free user id");
        const QString Base = E2E::MakeReadableFolder(Folder, QStringLiteral("ssh"));
        ClientHome = Base + QStringLiteral("/client");
        ServerHome = Base + QStringLiteral("/server");
        QDir().mkpath(ClientHome);
        QDir().mkpath(ServerHome);
        ::chmod(QFile::encodeName(ClientHome).constData(), 0700);
        if (::chown(QFile::encodeName(ServerHome).constData(), Uid, Uid) != 0)
            return QStringLiteral("cannot give the server's home folder to the account");

        const QByteArray Id = QByteArray::number(Uid);
        const char* Hash = ::crypt(AccountPassword.toUtf8().constData(), "$6$drovanatest$");
        if (!Hash || Hash[0] != '$')
            return QStringLiteral("cannot hash the account's password");
        QString Failure = BindWithLine(
            "/etc/passwd", Base + "/passwd", PasswdWithRootHome(ReadFile("/etc/passwd"), ClientHome),
            Account.toUtf8() + ":x:" + Id + ":" + Id + "::" + QFile::encodeName(ServerHome) + ":/bin/sh");
        if (Failure.isEmpty())
            Failure = BindWithLine("/etc/group", Base + "/group", ReadFile("/etc/group"),
                                   Account.toUtf8() + ":x:" + Id + ":");
        if (Failure.isEmpty())
            Failure = BindWithLine("/etc/shadow", Base + "/shadow", ReadFile("/etc/shadow"),
                                   Account.toUtf8() + ":" + Hash + ":19000:0:99999:7:::");
        if (!Failure.isEmpty())
            return Failure;
        ::chmod(QFile::encodeName(Base + "/shadow").constData(), 0600);
        if (!::getpwnam(Account.toUtf8().constData()))
            return QStringLiteral("the account is not visible through the copies");

        if (QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", Base + "/hostkey"}) != 0)
            return QStringLiteral("cannot make the server's host key");
        E2E::WriteFile(Base + "/sshd_config", QStringLiteral("Port %1\n"
                                                             "ListenAddress 127.0.0.1\n"
                                                             "HostKey %2/hostkey\n"
                                                             "PidFile %2/sshd.pid\n"
                                                             "PasswordAuthentication yes\n"
                                                             "KbdInteractiveAuthentication no\n"
                                                             "PubkeyAuthentication yes\n"
                                                             "AuthorizedKeysFile .ssh/authorized_keys\n"
                                                             "PermitRootLogin no\n"
                                                             "UsePAM no\n"
                                                             "StrictModes no\n"
                                                             "LogLevel VERBOSE\n"
                                                             "Subsystem sftp internal-sftp\n")
                                                  .arg(SSHPort)
                                                  .arg(Base)
                                                  .toUtf8());
        // sshd's privilege separation folder; /run is the test run's own.
        QDir().mkpath("/run/sshd");
        if (!Server.Start("sshd", {"-D", "-f", Base + "/sshd_config", "-E", Base + "/sshd.log"},
                          Base + "/sshd.out"))
            return QStringLiteral("sshd did not start");
        if (!TestSupport::WaitForPort("127.0.0.1", SSHPort, 10000))
            return QStringLiteral("sshd does not listen: ") + QString::fromUtf8(ReadFile(Base + "/sshd.log"));
        return QString();
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"sshd", "ssh", "ssh-keygen", "ssh-copy-id", "sshpass"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        QVERIFY(Folder.isValid());
        const QString Failure = StartServer();
        if (!Failure.isEmpty())
            QFAIL(qPrintable(Failure));
        // ssh-copy-id keeps its scratch files under $HOME/.ssh.
        qputenv("HOME", QFile::encodeName(ClientHome));
    }
    void init() {
        QDir(ClientHome + "/.ssh").removeRecursively();
        QDir(ServerHome + "/.ssh").removeRecursively();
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
        QCOMPARE(Output.trimmed(), QByteArray("logged in as drovanakey"));
        const QList<QByteArray> PublicKey = ReadFile(Key() + ".pub").split(' ');
        QVERIFY(PublicKey.size() >= 2);
        QVERIFY(ReadFile(ServerHome + "/.ssh/authorized_keys").contains(PublicKey[1]));
        // The server's key was recorded at this first contact, in the user's own known_hosts.
        QCOMPARE(QProcess::execute("ssh-keygen",
                                   {"-F", "[127.0.0.1]:2222", "-f", ClientHome + "/.ssh/known_hosts"}),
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
        QVERIFY(!QFileInfo::exists(ServerHome + "/.ssh/authorized_keys"));
        QVERIFY(LogInWithKey() != 0);
    }

    // The key the user already has is kept; its public half, made again, is the one that gets
    // installed and lets the user in.
    void existingPrivateKeySurvives() {
        QVERIFY(QDir().mkpath(ClientHome + "/.ssh"));
        QCOMPARE(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", Key()}), 0);
        const QByteArray Private = ReadFile(Key());
        QVERIFY(QFile::remove(Key() + ".pub"));
        QVERIFY(CreateSSHKey());
        QCOMPARE(ReadFile(Key()), Private);
        QVERIFY(CopySSHKeyToServer(LoginShare(stSSH, "127.0.0.1", SSHPort, Account, AccountPassword)));
        QCOMPARE(LogInWithKey(), 0);
        QCOMPARE(ReadFile(Key()), Private);
    }
};

QTEST_GUILESS_MAIN(TestSSHKeysEndToEnd)
#include "test_sshkeys_e2e.moc"
