// The user's SSH key made with the real ssh-keygen in a temporary folder, and the installing
// command as a stand-in sshpass sees it (the real server is in tests/e2e/test_sshkeys_e2e.cpp).
#include "loginshare.h"
#include "mounttools_sshkeys.h"
#include "servicelog.h"
#include "sshtools.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<none>");
}

bool WriteFile(const QString& Path, const QByteArray& Content) {
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Content) == Content.size();
}

bool WriteProgram(const QString& Path, const QByteArray& Script) {
    return WriteFile(Path, Script) &&
           QFile::setPermissions(Path,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

int ModeOf(const QString& Path) {
    struct stat Info;
    return ::stat(QFile::encodeName(Path).constData(), &Info) == 0 ? int(Info.st_mode & 07777) : -1;
}

// A key made by the test itself, not by the code under test.
bool MakeKey(const QString& Path, const QString& Passphrase) {
    return QProcess::execute(QStringLiteral("ssh-keygen"),
                             {"-q", "-t", "ed25519", "-N", Passphrase, "-f", Path}) == 0;
}

// Type and key material of a public key line, without its comment.
QByteArray KeyMaterial(const QByteArray& Line) {
    const QList<QByteArray> Fields = Line.trimmed().split(' ');
    return Fields.size() >= 2 ? Fields[0] + ' ' + Fields[1] : QByteArray("<no key>");
}

} // namespace

Q_DECLARE_METATYPE(TNetworkShare)

class TestSSHKeys : public QObject {
    Q_OBJECT

    QTemporaryDir Folder;
    QString Home;
    QString Bin;
    QStringList LogLines;

    QString Key() const { return Home + QStringLiteral("/.ssh/id_rsa"); }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("ssh-keygen")).isEmpty(),
                        "ssh-keygen is not installed");
        QVERIFY(Folder.isValid());
        Bin = Folder.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(Bin));
        // Notes its arguments and SSHPASS, and ends with the status the test asks for.
        QVERIFY(WriteProgram(Bin + QStringLiteral("/sshpass"),
                             "#!/bin/sh\n"
                             "dir=$(dirname \"$0\")\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args\"\n"
                             "printf '%s' \"${SSHPASS-<unset>}\" > \"$dir/SSHPASS\"\n"
                             "exit \"${DROVANA_STANDIN_STATUS:-0}\"\n"));
        QVERIFY(WriteProgram(Bin + QStringLiteral("/ssh-keygen"),
                             "#!/bin/sh\ntouch \"$(dirname \"$0\")/keygen-ran\"\n"));
        TSSHToolPaths Paths;
        Paths.SSHPass = Bin + QStringLiteral("/sshpass");
        SetSSHToolPaths(Paths);
        SetLogFunction([this](const QString& Message, bool) { LogLines << Message; });
    }
    void init() {
        // A home folder with blanks and quotation marks: the key path must reach each tool as one
        // argument, unchanged.
        Home = Folder.filePath(QStringLiteral("home of 'o\"neil' %1").arg(QTest::currentTestFunction()));
        QDir(Home).removeRecursively();
        QVERIFY(QDir().mkpath(Home));
        SSHKeyFile = Key();
        QFile::remove(Bin + QStringLiteral("/args"));
        LogLines.clear();
    }
    void cleanupTestCase() {
        SetSSHToolPaths(TSSHToolPaths());
        SetLogFunction(nullptr);
        ResetShareDefaults();
    }

    void keyExists_data() {
        QTest::addColumn<bool>("Private");
        QTest::addColumn<QString>("Public");
        QTest::addColumn<bool>("Exists");
        QTest::newRow("neither") << false << "" << false;
        QTest::newRow("private only") << true << "" << false;
        QTest::newRow("public only") << false << "file" << false;
        QTest::newRow("both") << true << "file" << true;
        QTest::newRow("public is a link to nothing") << true << "dangling link" << false;
        QTest::newRow("public is a link to a file") << true << "link" << true;
    }
    void keyExists() {
        QFETCH(bool, Private);
        QFETCH(QString, Public);
        QFETCH(bool, Exists);
        QVERIFY(QDir().mkpath(Home + "/.ssh"));
        if (Private)
            QVERIFY(WriteFile(Key(), "private"));
        if (Public == "file")
            QVERIFY(WriteFile(Key() + ".pub", "public"));
        if (Public.endsWith("link")) {
            const QString Target = Home + "/elsewhere.pub";
            if (Public == "link")
                QVERIFY(WriteFile(Target, "public"));
            QVERIFY(QFile::link(Target, Key() + ".pub"));
        }
        QCOMPARE(SSHKeyExists(), Exists);
    }

    void createsMissingKeyAndFolder() {
        QVERIFY(!QFileInfo::exists(Home + "/.ssh"));
        QVERIFY(CreateSSHKey());
        QVERIFY(SSHKeyExists());
        QCOMPARE(ModeOf(Home + "/.ssh"), 0700);
        QCOMPARE(ModeOf(Key()), 0600);
        QVERIFY(ReadFile(Key()).startsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
        QVERIFY(ReadFile(Key() + ".pub").startsWith("ssh-rsa AAAA"));
        // An RSA key of ssh-keygen's own default size, without a passphrase.
        QProcess Check;
        Check.start(QStringLiteral("ssh-keygen"), {"-y", "-P", "", "-f", Key()});
        QVERIFY(Check.waitForFinished(30000));
        QCOMPARE(Check.exitCode(), 0);
        QCOMPARE(KeyMaterial(Check.readAllStandardOutput()), KeyMaterial(ReadFile(Key() + ".pub")));
    }

    void keepsPrivateKeyAndMakesItsPublicHalf() {
        QVERIFY(QDir().mkpath(Home + "/.ssh"));
        QVERIFY(MakeKey(Key(), QString()));
        const QByteArray Private = ReadFile(Key());
        const QByteArray Public = ReadFile(Key() + ".pub");
        QVERIFY(QFile::remove(Key() + ".pub"));
        QVERIFY(!SSHKeyExists());
        QVERIFY(CreateSSHKey());
        QCOMPARE(ReadFile(Key()), Private);
        QCOMPARE(KeyMaterial(ReadFile(Key() + ".pub")), KeyMaterial(Public));
        QVERIFY(KeyMaterial(Public).startsWith("ssh-ed25519 AAAA"));
    }

    void keepsCompleteKey() {
        QVERIFY(QDir().mkpath(Home + "/.ssh"));
        QVERIFY(WriteFile(Key(), "private half"));
        QVERIFY(WriteFile(Key() + ".pub", "public half"));
        QVERIFY(CreateSSHKey());
        QCOMPARE(ReadFile(Key()), QByteArray("private half"));
        QCOMPARE(ReadFile(Key() + ".pub"), QByteArray("public half"));
    }

    // A link to nowhere at the key's path is the user's (a key kept on a stick that is not in,
    // say): it counts as a key that is there, and nothing is written through it or over it.
    void danglingLinkIsNeverWrittenOver() {
        QVERIFY(QDir().mkpath(Home + "/.ssh"));
        // Its folder is there: only the file is missing.
        QVERIFY(QDir().mkpath(Home + "/stick"));
        const QString Target = Home + "/stick/id_rsa";
        QVERIFY(QFile::link(Target, Key()));
        QVERIFY(!CreateSSHKey());
        QCOMPARE(QFileInfo(Key()).symLinkTarget(), Target);
        QVERIFY(!QFileInfo::exists(Target));
        QVERIFY(QDir(Home + "/stick").isEmpty());
        QVERIFY(!QFileInfo::exists(Key() + ".pub"));
        QVERIFY(!SSHKeyExists());
    }

    // Without its passphrase the public half cannot be made; nothing is asked and nothing lost.
    void keepsKeyWithPassphrase() {
        QVERIFY(QDir().mkpath(Home + "/.ssh"));
        QVERIFY(MakeKey(Key(), QStringLiteral("a passphrase")));
        const QByteArray Private = ReadFile(Key());
        QVERIFY(QFile::remove(Key() + ".pub"));
        QVERIFY(!CreateSSHKey());
        QCOMPARE(ReadFile(Key()), Private);
        QVERIFY(!QFileInfo::exists(Key() + ".pub"));
    }

    void refusesKeyPath_data() {
        QTest::addColumn<QString>("Path");
        QTest::newRow("option") << "-f";
        QTest::newRow("control character") << "/tmp/key\n-N";
        QTest::newRow("empty") << "";
    }
    void refusesKeyPath() {
        QFETCH(QString, Path);
        SSHKeyFile = Path;
        const QByteArray SearchPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(Bin) + ':' + SearchPath);
        const bool Created = CreateSSHKey();
        qputenv("PATH", SearchPath);
        QVERIFY(!Created);
        QVERIFY(!QFileInfo::exists(Bin + "/keygen-ran"));
        QVERIFY(!CopySSHKeyToServer(LoginShare(stSSH, "nas", 22, "bob", "pw")));
        QVERIFY(!QFileInfo::exists(Bin + "/args"));
        QVERIFY(!LogLines.isEmpty());
    }

    // Options before the target, the share's port, and the password only in SSHPASS.
    void installArguments_data() {
        QTest::addColumn<TNetworkShare>("Share");
        QTest::addColumn<QStringList>("Tail");
        const QStringList Options = {"-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                                     "-o", "ServerAliveInterval=15",           "-o", "ServerAliveCountMax=3"};
        QTest::newRow("port and user") << LoginShare(stSSH, "nas.local", 2222, "bob", "pa ss'wo\"rd")
                                       << Options + QStringList{"-p", "2222", "--", "bob@nas.local"};
        QTest::newRow("no port") << LoginShare(stSSH, "10.0.0.2", 0, "bob", "x")
                                 << Options + QStringList{"--", "bob@10.0.0.2"};
        QTest::newRow("negative port")
            << LoginShare(stSSH, "nas", -1, "bob", "x") << Options + QStringList{"--", "bob@nas"};
        QTest::newRow("no user") << LoginShare(stSSH, "nas", 22, "", "x")
                                 << Options + QStringList{"-p", "22", "--", "nas"};
        QTest::newRow("empty password")
            << LoginShare(stSSH, "nas", 22, "bob", "") << Options + QStringList{"-p", "22", "--", "bob@nas"};
    }
    void installArguments() {
        QFETCH(TNetworkShare, Share);
        QFETCH(QStringList, Tail);
        QVERIFY(CopySSHKeyToServer(Share));
        const QStringList Expected = QStringList{"-e", "ssh-copy-id", "-i", Key()} + Tail;
        QCOMPARE(QString::fromUtf8(ReadFile(Bin + "/args")), Expected.join('\n') + '\n');
        QCOMPARE(QString::fromUtf8(ReadFile(Bin + "/SSHPASS")), Share.Password);
    }

    void installFailureIsReported() {
        qputenv("DROVANA_STANDIN_STATUS", "5");
        const bool Installed = CopySSHKeyToServer(LoginShare(stSSH, "nas", 22, "bob", "wrong"));
        qunsetenv("DROVANA_STANDIN_STATUS");
        QVERIFY(!Installed);
        QVERIFY(QFileInfo::exists(Bin + "/args"));
    }

    void installRefusesValues_data() {
        QTest::addColumn<TNetworkShare>("Share");
        QTest::newRow("server as option")
            << LoginShare(stSSH, "-oProxyCommand=touch /tmp/x", 22, "bob", "hunter2");
        QTest::newRow("control character in server") << LoginShare(stSSH, "nas\n", 22, "bob", "hunter2");
        QTest::newRow("user as option") << LoginShare(stSSH, "nas", 22, "-lroot", "hunter2");
        QTest::newRow("control character in user") << LoginShare(stSSH, "nas", 22, "bob\x7f", "hunter2");
        QTest::newRow("empty server") << LoginShare(stSSH, "", 22, "bob", "hunter2");
    }
    void installRefusesValues() {
        QFETCH(TNetworkShare, Share);
        QVERIFY(!CopySSHKeyToServer(Share));
        QVERIFY(!QFileInfo::exists(Bin + "/args"));
        QCOMPARE(LogLines.size(), 1);
        QVERIFY(!LogLines.first().contains("hunter2"));
    }
};

QTEST_GUILESS_MAIN(TestSSHKeys)
#include "test_sshkeys.moc"
