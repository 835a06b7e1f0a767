// The command-line route with recording stand-ins for the mount tools first in PATH: what each
// tool is given, that no password reaches an argument list or the log, the mount folders, and
// hostile share values.
#include "commandlinemount.h"
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_netfs.h"
#include "mounttools_routes.h"
#include "recordingtools.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TCall = TRecordingTools::TCall;

// A blank, a comma, an @, a command substitution and both kinds of quote in one value. Splitting,
// quoting or running it through a shell anywhere would change what arrives or would create MARK.
// The tests look for "s3cr" to make sure it appears in no argument list and no log line.
const QString Password = QStringLiteral("s3cr et,@$(touch MARK)'\"x");

// The baseline share: enabled, server "nas", remote path "/Public", port 0 and "~/Mountpoints/" as
// the folder to mount under, with system volumes turned off. From these values the test data
// expects the mount folder "HOME/Mountpoints/Public (nas)": the last element of the remote path,
// then the server in parentheses.
TNetworkShare CommandLineShare(TNetworkShareType Type) {
    TNetworkShare S;
    // Every field not set below keeps the default that InitShare gives it, so each test changes
    // only the values it names.
    InitShare(S);
    S.ShareType = Type;
    S.isEnabledInMenu = true;
    S.UseVolumes = false;
    S.URL = QStringLiteral("nas");
    S.RemotePath = QStringLiteral("/Public");
    S.Port = 0;
    S.CustomMountPath = QStringLiteral("~/Mountpoints/");
    return S;
}

// A network mount as the mount table gives it.
TMountEntry MountEntry(const QString& From, const QString& MountPoint) {
    // The file-system type is always "smbfs". Only the source and the folder vary, and those are
    // what the folder choice compares.
    TMountEntry E;
    E.FromName = From;
    E.MountPoint = MountPoint;
    E.FSTypeName = QStringLiteral("smbfs");
    return E;
}

// The text value of a share named Field ("URL", "Username", "Password", "RemotePath",
// "CustomMountPath" or "NFSOptions").
QString& TextField(TNetworkShare& S, const QString& Field) {
    // The function returns a reference, so callers assign through it. Any name other than the
    // first five, an unknown one included, yields NFSOptions.
    if (Field == QLatin1String("URL"))
        return S.URL;
    if (Field == QLatin1String("Username"))
        return S.Username;
    if (Field == QLatin1String("Password"))
        return S.Password;
    if (Field == QLatin1String("RemotePath"))
        return S.RemotePath;
    if (Field == QLatin1String("CustomMountPath"))
        return S.CustomMountPath;
    return S.NFSOptions;
}

// Every file and folder below Root, relative to it.
QStringList Tree(const QString& Root) {
    QStringList Entries;
    // Hidden and System are included so dot files, fifos and symbolic links are listed too.
    // Subdirectories makes the walk recursive.
    QDirIterator It(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext())
        Entries << QDir(Root).relativeFilePath(It.next());
    // The sort lets a list be compared with an expected list no matter what order the directory
    // iterator returns.
    Entries.sort();
    return Entries;
}

} // namespace

// Each test function, and each data row of it, runs with HOME and TMPDIR pointing to fresh folders
// under Scratch. Recording tools come first in PATH, and the log, notice and mount-table hooks are
// redirected into the fields below.
class TestCommandLineRoute : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;
    // Home is set again by every init. Temp sits beside it, not inside it, so the mount folders
    // and the temporary settings can be checked apart.
    QString Home;
    QString Temp;
    // The environment as the process found it. It is read once in initTestCase and put back after
    // every test.
    QByteArray OldHome, OldTemp;
    // Each log line carries a prefix: "T:" when it was logged with a time, "-:" when it was not.
    // The tests compare whole lines including that prefix.
    QStringList Log;
    // User notices, each stored as "Subtitle|Text".
    QStringList Notices;
    // This is made again for each test, so the calls of one test are never seen by the next.
    std::unique_ptr<TRecordingTools> Tools;

    // Every literal "HOME" in a test value becomes this test's home folder, so "HOME/m" turns into
    // "<Home>/m". A leading "~" is left as it is, so data rows can compare a tilde path with an
    // absolute one that names the same place.
    QString InHome(const QString& Path) const { return QString(Path).replace(QStringLiteral("HOME"), Home); }

private slots:
    // This runs once before any test. It saves HOME and TMPDIR before init first overwrites them.
    void initTestCase() {
        OldHome = qgetenv("HOME");
        OldTemp = qgetenv("TMPDIR");
    }
    void init() {
        ResetShareDefaults();
        // The folder name joins the test function with a hash of the data tag, for example
        // "mountFolder-<hash>". Scratch lives for the whole run, so without the tag each row would
        // see the folders that earlier rows left.
        Home = Scratch.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
                                QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
        Temp = Home + QStringLiteral("-tmp");
        QDir().mkpath(Home);
        QDir().mkpath(Temp);
        // The recording tools are made before anything is installed into them. Every call a tool
        // receives from here on lands in Tools.
        Tools = std::make_unique<TRecordingTools>();
        qputenv("HOME", QFile::encodeName(Home));
        qputenv("TMPDIR", QFile::encodeName(Temp));
        // touch, id and rm record anything a shell would have run from a share's value.
        for (const char* Name : {"mount.cifs", "mount.nfs", "mount.davfs", "touch", "id", "rm"})
            Tools->Install(QLatin1String(Name));
        // rclone exits with status 0 and prints "0bscured". The FTP rows expect exactly that text,
        // without its newline, as RCLONE_FTP_PASS. This shows that rclone's output becomes the
        // password variable.
        Tools->Install(QStringLiteral("rclone"), 0, "0bscured\n");
        Log.clear();
        // The route's log is captured here, so tests can check what it reports and that no
        // password is ever written.
        SetLogFunction([this](const QString& Message, bool WithTime) {
            Log << (WithTime ? QStringLiteral("T:") : QStringLiteral("-:")) + Message;
        });
        // By default the mount table is empty, so no folder counts as mounted unless a test
        // installs its own table.
        SetMountTableSource([] { return TMountTable(); });
        Notices.clear();
        SetUserNoticeFunction([this](const QString& Subtitle, const QString& Text) {
            Notices << Subtitle + QLatin1Char('|') + Text;
        });
    }
    // The environment and every hook are put back, so tests that run later, and the framework
    // itself, see the process as it was.
    void cleanup() {
        qputenv("HOME", OldHome);
        qputenv("TMPDIR", OldTemp);
        Tools.reset();
        SetLogFunction({});
        SetUserNoticeFunction({});
        SetMountTableSource({});
    }

    // Each row gives the share's folder settings, the folders that exist beforehand and the ones
    // the mount table lists. It then names the folder PrepareMountPoint should return and the
    // CustomMountPath it should store. An empty Folder means the folder was refused.
    void mountFolder_data() {
        QTest::addColumn<QString>("CustomMountPath");
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::addColumn<bool>("UseVolumes");
        QTest::addColumn<QString>("RemotePath");
        // Folders made beforehand, and those the report lists as mount points.
        QTest::addColumn<QStringList>("Existing");
        QTest::addColumn<QStringList>("Mounted");
        QTest::addColumn<QString>("Folder");
        QTest::addColumn<QString>("StoredPath");
        const QStringList None;
        // The base case. "~/Mountpoints/" is expanded under the home folder, and "/Public" on
        // "nas" gives "Public (nas)".
        QTest::newRow("made under the home folder") << "~/Mountpoints/" << false << false << "/Public" << None
                                                    << None << "HOME/Mountpoints/Public (nas)"
                                                    << "~/Mountpoints/";
        QTest::newRow("custom folder without slash") << "~/Mountpoints" << false << false << "/Public" << None
                                                     << None << "HOME/Mountpoints/Public (nas)"
                                                     << "~/Mountpoints";
        QTest::newRow("absolute custom folder")
            << "HOME/m" << false << false << "/Public" << None << None << "HOME/m/Public (nas)"
            << "HOME/m";
        // A remote path of "/" has no last element, so the expected name uses "Root".
        QTest::newRow("server root") << "~/M/" << false << false << "/" << None << None << "HOME/M/Root (nas)"
                                     << "~/M/";
        QTest::newRow("last element, trailing slash")
            << "~/M/" << false << false << "/media/photos/" << None << None << "HOME/M/photos (nas)"
            << "~/M/";
        // The last element " My Files " loses its outer blanks and becomes "My Files (nas)".
        QTest::newRow("name trimmed")
            << "~/M/" << false << false << "/media/ My Files " << None << None << "HOME/M/My Files (nas)"
            << "~/M/";
        // "Public (nas)" exists and is listed as mounted, so the first free suffix is taken: "-1".
        // The next row takes "-2" because both of those names are taken.
        QTest::newRow("taken: -1") << "~/M/" << false << false << "/Public" << QStringList{"Public (nas)"}
                                   << QStringList{"Public (nas)"} << "HOME/M/Public (nas)-1"
                                   << "~/M/";
        QTest::newRow("taken twice: -2")
            << "~/M/" << false << false << "/Public" << QStringList{"Public (nas)", "Public (nas)-1"}
            << QStringList{"Public (nas)", "Public (nas)-1"} << "HOME/M/Public (nas)-2"
            << "~/M/";
        // The folder exists but nothing is mounted on it, so it is used again without a suffix. In
        // the row after, the table lists it but it does not exist, and it is still chosen.
        QTest::newRow("left-over folder used again")
            << "~/M/" << false << false << "/Public" << QStringList{"Public (nas)"} << None
            << "HOME/M/Public (nas)"
            << "~/M/";
        QTest::newRow("listed but no folder") << "~/M/" << false << false << "/Public" << None
                                              << QStringList{"Public (nas)"} << "HOME/M/Public (nas)"
                                              << "~/M/";
        // A root of "/" is refused, and so is " / " once its blanks are trimmed. The stored value
        // stays exactly as it was given.
        QTest::newRow("root folder refused") << "/" << false << false << "/Public" << None << None << ""
                                             << "/";
        QTest::newRow("blank root folder refused")
            << " / " << false << false << "/Public" << None << None << ""
            << " / ";
        QTest::newRow("no custom folder") << "" << false << false << "/Public" << None << None << ""
                                          << "";
        // When UseVolumes is set this route chooses no folder at all.
        QTest::newRow("system's mount location") << "~/M/" << false << true << "/Public" << None << None << ""
                                                 << "~/M/";
        // The Existing entry "../Stick" resolves to Home + "/M/../Stick" = Home/Stick. That
        // creates the parent, so the folder is accepted. The stored path loses its trailing slash.
        // The next row has no parent folder, so it gets "".
        QTest::newRow("custom folder is the mount point")
            << "HOME/Stick/share/" << true << false << "/Public" << QStringList{"../Stick"} << None
            << "HOME/Stick/share"
            << "HOME/Stick/share";
        QTest::newRow("mount point needs its parent")
            << "HOME/Stick/share" << true << false << "/Public" << None << None << ""
            << "HOME/Stick/share";
        // "~/share/" is stored as "~/share", which keeps the tilde and drops the slash. The
        // returned folder is the expanded one, HOME/share.
        QTest::newRow("mount point in the home folder")
            << "~/share/" << true << false << "/Public" << None << None << "HOME/share"
            << "~/share";
    }
    void mountFolder() {
        QFETCH(QString, CustomMountPath);
        QFETCH(bool, CustomIsMountPoint);
        QFETCH(bool, UseVolumes);
        QFETCH(QString, RemotePath);
        QFETCH(QStringList, Existing);
        QFETCH(QStringList, Mounted);
        QFETCH(QString, Folder);
        QFETCH(QString, StoredPath);
        TNetworkShare S = CommandLineShare(stSMB);
        S.CustomMountPath = InHome(CustomMountPath);
        S.CustomIsMountPoint = CustomIsMountPoint;
        S.UseVolumes = UseVolumes;
        S.RemotePath = RemotePath;
        // A value that can be recognised afterwards. It shows whether PrepareMountPoint overwrote
        // MountPoint or left it alone.
        S.MountPoint = QStringLiteral("/before");
        // The folders are made under Home/M. Every data row that lists folders also uses "~/M/" as
        // its root.
        for (const QString& Name : Existing)
            QDir().mkpath(Home + QStringLiteral("/M/") + Name);
        // Listed in another case of its letters: still the same folder.
        TMountTable Table;
        // These entries sit under "/m/" with lower-case names, while the folders are under "/M/".
        // A row with Mounted entries passes only if that comparison ignores letter case.
        for (const QString& Name : Mounted)
            Table << MountEntry(QStringLiteral("//nas/Public"),
                                Home + QStringLiteral("/m/") + Name.toLower());
        const QString Expected = InHome(Folder);
        QCOMPARE(PrepareMountPoint(S, Table), Expected);
        QCOMPARE(S.CustomMountPath, InHome(StoredPath));
        // A folder that was returned must also exist on disk when PrepareMountPoint returns.
        if (!Expected.isEmpty())
            QVERIFY(QFileInfo(Expected).isDir());
        // Only a folder made for the share becomes its mount point here.
        QCOMPARE(S.MountPoint,
                 Expected.isEmpty() || CustomIsMountPoint ? QStringLiteral("/before") : Expected);
    }

    // Port 0 leaves the port out. 1445 becomes "port=1445" for SMB, and -1 is dropped as though
    // unset. An empty Logged skips the check of the CMD line. For mount.davfs the "conf=" argument
    // is filled in from the actual call, because its file name is generated.
    void commandLines_data() {
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Domain");
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Secret");
        QTest::addColumn<int>("Port");
        QTest::addColumn<QString>("Options");
        QTest::addColumn<bool>("UseSSL");
        QTest::addColumn<QString>("Tool");
        QTest::addColumn<QStringList>("Arguments");
        QTest::addColumn<QStringList>("Environment");
        QTest::addColumn<QString>("Logged");
        const QString Folder = QStringLiteral("HOME/Mountpoints/Public (nas)");
        // The password goes only into PASSWD in the environment. The log line shows "PASSWD=***"
        // in front of the command, with each path in double quotes.
        QTest::newRow("smb with domain, user and password")
            << int(stSMB) << "WORKGROUP"
            << "media" << Password << 0 << "" << false << "mount.cifs"
            << QStringList{"//nas/Public", Folder, "-o", "username=media,domain=WORKGROUP"}
            << QStringList{"PASSWD=" + Password}
            << "CMD: PASSWD=*** mount.cifs \"//nas/Public\" \"" + Folder +
                   "\" -o username=media,domain=WORKGROUP";
        // With no user the option list is just "guest", and no PASSWD variable is expected.
        QTest::newRow("smb as guest")
            << int(stSMB) << ""
            << ""
            << "" << 0 << "" << false << "mount.cifs" << QStringList{"//nas/Public", Folder, "-o", "guest"}
            << QStringList() << "CMD: mount.cifs \"//nas/Public\" \"" + Folder + "\" -o guest";
        // A user with an empty password still gets "PASSWD=" in the expected environment.
        QTest::newRow("smb with port")
            << int(stSMB) << ""
            << "media"
            << "" << 1445 << "" << false << "mount.cifs"
            << QStringList{"//nas/Public", Folder, "-o", "username=media,port=1445"} << QStringList{"PASSWD="}
            << "CMD: PASSWD=*** mount.cifs \"//nas/Public\" \"" + Folder + "\" -o username=media,port=1445";
        QTest::newRow("smb, no port below 1")
            << int(stSMB) << ""
            << ""
            << "" << -1 << "" << false << "mount.cifs" << QStringList{"//nas/Public", Folder, "-o", "guest"}
            << QStringList() << "";
        // "nfc" is removed from the NFS options. When nothing else is left, no "-o" is passed at
        // all. The user and password are ignored for NFS.
        QTest::newRow("nfs drops nfc")
            << int(stNFS) << ""
            << "media" << Password << 0 << "nfc" << false << "mount.nfs" << QStringList{"nas:/Public", Folder}
            << QStringList() << "CMD: mount.nfs \"nas:/Public\" \"" + Folder + "\"";
        QTest::newRow("nfs with options")
            << int(stNFS) << ""
            << ""
            << "" << 2049 << "nfc,vers=3,ro" << false << "mount.nfs"
            << QStringList{"nas:/Public", Folder, "-o", "vers=3,ro"} << QStringList()
            << "CMD: mount.nfs \"nas:/Public\" \"" + Folder + "\" -o vers=3,ro";
        QTest::newRow("webdav") << int(stWebDav) << ""
                                << "bob" << Password << 8080 << "" << false << "mount.davfs"
                                << QStringList{"-o", "conf=", "http://nas:8080/Public", Folder}
                                << QStringList() << "";
        QTest::newRow("webdav over ssl")
            << int(stWebDav) << ""
            << ""
            << "" << 0 << "" << true << "mount.davfs"
            << QStringList{"-o", "conf=", "https://nas/Public", Folder} << QStringList() << "";
        // The log lists the variables in sorted order and masks only RCLONE_FTP_PASS. The
        // --devname value carries the user, server and port, but never the password.
        QTest::newRow("ftp")
            << int(stFTP) << ""
            << "bob" << Password << 2121 << "" << false << "rclone"
            << QStringList{"mount",
                           ":ftp:/Public",
                           Folder,
                           "--read-only",
                           "--daemon",
                           "--devname",
                           "ftp://bob@nas:2121/Public",
                           "--contimeout",
                           "15s",
                           "--config",
                           ""}
            << QStringList{"RCLONE_FTP_HOST=nas", "RCLONE_FTP_PORT=2121", "RCLONE_FTP_USER=bob",
                           "RCLONE_FTP_PASS=0bscured"}
            << "CMD: RCLONE_FTP_HOST=nas RCLONE_FTP_PASS=*** RCLONE_FTP_PORT=2121 "
               "RCLONE_FTP_USER=bob rclone mount \":ftp:/Public\" \"" +
                   Folder +
                   "\" --read-only --daemon --devname ftp://bob@nas:2121/Public --contimeout "
                   "15s --config \"\"";
        // With no user, the expected user is "anonymous", and the port variable and the port in
        // --devname are both left out.
        QTest::newRow("ftp anonymous")
            << int(stFTP) << ""
            << ""
            << "" << 0 << "" << false << "rclone"
            << QStringList{"mount",     ":ftp:/Public",     Folder,         "--read-only", "--daemon",
                           "--devname", "ftp://nas/Public", "--contimeout", "15s",         "--config",
                           ""}
            << QStringList{"RCLONE_FTP_HOST=nas", "RCLONE_FTP_USER=anonymous", "RCLONE_FTP_PASS=0bscured"}
            << "";
    }
    // The share is mounted once and the last call of the expected tool is checked for its
    // arguments, environment, files and input. The test also checks that no password reached any
    // call or the log, and that the share's MountPoint was set to the folder used.
    void commandLines() {
        QFETCH(int, Type);
        QFETCH(QString, Domain);
        QFETCH(QString, User);
        QFETCH(QString, Secret);
        QFETCH(int, Port);
        QFETCH(QString, Options);
        QFETCH(bool, UseSSL);
        QFETCH(QString, Tool);
        QFETCH(QStringList, Arguments);
        QFETCH(QStringList, Environment);
        QFETCH(QString, Logged);
        TNetworkShare S = CommandLineShare(TNetworkShareType(Type));
        S.Domain = Domain;
        S.Username = User;
        S.Password = Secret;
        S.Port = Port;
        S.NFSOptions = Options;
        S.UseSSL = UseSSL;
        TNetworkShares Shares{S};

        QVERIFY(MountWithCommandLine(Shares, S));

        const QList<TCall> Calls = Tools->CallsOf(Tool);
        QVERIFY(!Calls.isEmpty());
        // The last call is used because rclone is called twice and the mount is its second call.
        const TCall& Call = Calls.last();
        QStringList Expected;
        // Expected folder paths use "HOME", so each argument is expanded before the comparison.
        for (const QString& Argument : Arguments)
            Expected << InHome(Argument);
        if (Tool == QLatin1String("mount.davfs")) {
            // A settings file of its own, readable only by its owner, gone once the tool has run.
            QVERIFY(Call.Arguments.value(1).startsWith(QStringLiteral("conf=") + Temp + QStringLiteral("/")));
            QVERIFY(!QFile::exists(Call.Arguments.value(1).mid(5)));
            Expected[1] = Call.Arguments.value(1);
            // Files records what the tool found when it ran: the settings file and the secrets
            // file, each with its permission bits as octal text.
            QCOMPARE(Call.Files.value(QStringLiteral("conf.mode")), QByteArray("600"));
            QVERIFY(Call.Files.value(QStringLiteral("conf")).contains("\nask_auth 0"));
            if (!User.isEmpty()) {
                QCOMPARE(Call.Files.value(QStringLiteral("secrets.mode")), QByteArray("600"));
                QCOMPARE(QString::fromUtf8(Call.Files.value(QStringLiteral("secrets"))),
                         QString(InHome(QStringLiteral("HOME/Mountpoints/Public (nas)")))
                                 .replace(QStringLiteral(" "), QStringLiteral("\\ ")) +
                             QStringLiteral(" bob s3cr\\ et,@$(touch\\ MARK)'\\\"x"));
            } else {
                // With no user, the secrets file is expected to be empty or missing, since both
                // give an empty value here.
                QCOMPARE(Call.Files.value(QStringLiteral("secrets")), QByteArray());
            }
        }
        QCOMPARE(Call.Arguments, Expected);
        // Each expected "NAME=value" is split at its first "=". That name is looked up in the
        // call's environment and the comparison is rebuilt, for example "RCLONE_FTP_PORT" + "=" +
        // "2121".
        for (const QString& Variable : Environment)
            QCOMPARE(Variable.section('=', 0, 0) + '=' + Call.Environment.value(Variable.section('=', 0, 0)),
                     Variable);
        if (Tool == QLatin1String("rclone")) {
            // The password goes to rclone only on its standard input, to be obscured.
            const TCall Obscure = Calls.first();
            QCOMPARE(Obscure.Arguments, (QStringList{"obscure", "-"}));
            // rclone receives the password followed by one newline on standard input, and it
            // arrives byte for byte.
            QCOMPARE(Obscure.Input, Secret.toUtf8() + '\n');
            // Exactly one obscure call and one mount call. Every other tool must be called once.
            QCOMPARE(Calls.size(), 2);
        } else {
            QCOMPARE(Calls.size(), 1);
        }
        if (!Logged.isEmpty())
            QVERIFY2(Log.contains(QStringLiteral("T:") + InHome(Logged)), qPrintable(Log.join('\n')));
        // The route always logs its method first and its result last.
        QCOMPARE(Log.first(), QStringLiteral("T:Mount method: Command Line"));
        QCOMPARE(Log.last(), QStringLiteral("T:Result: Mount succeeded"));
        // No password in any argument list or log line, and nothing run from inside it.
        for (const TCall& Any : Tools->Calls()) {
            QVERIFY(Any.Name != QLatin1String("touch"));
            if (!Secret.isEmpty())
                for (const QString& Argument : Any.Arguments)
                    QVERIFY2(!Argument.contains(QStringLiteral("s3cr")), qPrintable(Argument));
        }
        if (!Secret.isEmpty())
            QVERIFY(!Log.join(QLatin1Char('\n')).contains(QStringLiteral("s3cr")));
        QVERIFY(!QFile::exists(Home + QStringLiteral("/MARK")));
        // The share passed in by reference records the folder it was mounted on.
        QCOMPARE(S.MountPoint, InHome(QStringLiteral("HOME/Mountpoints/Public (nas)")));
    }

    // Each tool gets an IPv6 literal the way it reads a server: mount.cifs bare (it resolves what
    // stands between "//" and the share), the rest in brackets before a port or a path.
    void ipv6ServerAddresses_data() {
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Server");
        QTest::addColumn<int>("Port");
        QTest::addColumn<QString>("Tool");
        QTest::addColumn<QString>("Argument");
        QTest::addColumn<QString>("Host");
        // "::1" with port 4455 is expected as "//::1/Public", with no port in the source argument.
        // A server stored as "[fe80::1]" has its brackets removed for mount.cifs.
        QTest::newRow("smb") << int(stSMB) << "::1" << 4455 << "mount.cifs"
                             << "//::1/Public"
                             << "";
        QTest::newRow("smb, stored in brackets") << int(stSMB) << "[fe80::1]" << 0 << "mount.cifs"
                                                 << "//fe80::1/Public"
                                                 << "";
        QTest::newRow("nfs") << int(stNFS) << "fe80::1" << 0 << "mount.nfs"
                             << "[fe80::1]:/Public"
                             << "";
        QTest::newRow("webdav") << int(stWebDav) << "::1" << 8080 << "mount.davfs"
                                << "https://[::1]:8080/Public"
                                << "";
        // For FTP the brackets stay both in --devname and in RCLONE_FTP_HOST, so the host variable
        // is checked too.
        QTest::newRow("ftp") << int(stFTP) << "::1" << 2121 << "rclone"
                             << "ftp://[::1]:2121/Public"
                             << "[::1]";
        QTest::newRow("ftp, stored in brackets") << int(stFTP) << "[2001:db8::7]" << 0 << "rclone"
                                                 << "ftp://[2001:db8::7]/Public"
                                                 << "[2001:db8::7]";
    }
    // The test checks only that the expected argument is present among the call's arguments, not
    // where it stands.
    void ipv6ServerAddresses() {
        QFETCH(int, Type);
        QFETCH(QString, Server);
        QFETCH(int, Port);
        QFETCH(QString, Tool);
        QFETCH(QString, Argument);
        QFETCH(QString, Host);
        TNetworkShare S = CommandLineShare(TNetworkShareType(Type));
        S.URL = Server;
        S.Port = Port;
        TNetworkShares Shares{S};
        QVERIFY(MountWithCommandLine(Shares, S));
        const QList<TCall> Calls = Tools->CallsOf(Tool);
        QVERIFY(!Calls.isEmpty());
        QVERIFY2(Calls.last().Arguments.contains(Argument), qPrintable(Calls.last().Arguments.join('|')));
        // Only FTP rows name a Host, because only rclone takes the server from the environment.
        if (!Host.isEmpty())
            QCOMPARE(Calls.last().Environment.value(QStringLiteral("RCLONE_FTP_HOST")), Host);
    }

    // AFP fails before any folder is chosen. No tool runs, and the Mountpoints folder that a
    // chosen folder would have needed is never made.
    void afpHasNoTool() {
        TNetworkShare S = CommandLineShare(stAFP);
        TNetworkShares Shares{S};
        QVERIFY(!MountWithCommandLine(Shares, S));
        QVERIFY(Tools->Calls().isEmpty());
        QCOMPARE(Log, (QStringList{
                          "T:Mount method: Command Line",
                          "T:Error - AFP shares cannot be mounted with a command-line tool on this system"}));
        QVERIFY(!QFileInfo::exists(Home + QStringLiteral("/Mountpoints")));
    }

    // Each row breaks one value. The share type cannot be set as text, so the test body handles it
    // apart from TextField.
    void nothingStartsWithoutTheNeededValues_data() {
        QTest::addColumn<QString>("Field");
        QTest::addColumn<QString>("Value");
        QTest::newRow("no server") << "URL"
                                   << "";
        QTest::newRow("no path") << "RemotePath"
                                 << "";
        QTest::newRow("no custom folder") << "CustomMountPath"
                                          << "";
        QTest::newRow("root as the custom folder") << "CustomMountPath"
                                                   << "/";
        QTest::newRow("not a file-system kind") << "ShareType"
                                                << "stSSHFS";
    }
    void nothingStartsWithoutTheNeededValues() {
        QFETCH(QString, Field);
        QFETCH(QString, Value);
        TNetworkShare S = CommandLineShare(stSMB);
        // stSSHFS is a share type that this route does not mount.
        if (Field == QLatin1String("ShareType"))
            S.ShareType = stSSHFS;
        else
            TextField(S, Field) = Value;
        TNetworkShares Shares{S};
        QVERIFY(!MountWithCommandLine(Shares, S));
        QVERIFY(Tools->Calls().isEmpty());
        // A refusal of this kind adds no error line. The log holds only the method line.
        QCOMPARE(Log, QStringList{"T:Mount method: Command Line"});
    }

    // The folder is chosen from the mount table as it is now: one that is mounted already is left
    // alone, and the next free name is taken.
    void mountedFolderIsPassedOver() {
        // The folder exists and the table lists it as mounted. It must be passed over, and "-1" is
        // used instead.
        const QString Taken = Home + QStringLiteral("/Mountpoints/Public (nas)");
        QVERIFY(QDir().mkpath(Taken));
        // The fourth field of the entry is 0 here. This test does not depend on it.
        SetMountTableSource([Taken] {
            return TMountTable{{QStringLiteral("//nas/Public"), Taken, QStringLiteral("smbfs"), 0}};
        });
        TNetworkShare S = CommandLineShare(stSMB);
        TNetworkShares Shares{S};
        QVERIFY(MountWithCommandLine(Shares, S));
        const QList<TCall> Calls = Tools->CallsOf(QStringLiteral("mount.cifs"));
        QCOMPARE(Calls.size(), 1);
        QVERIFY2(Calls[0].Arguments.contains(Taken + QStringLiteral("-1")),
                 qPrintable(Calls[0].Arguments.join('|')));
        QVERIFY(!Calls[0].Arguments.contains(Taken));
    }

    // Another user may make a FUSE mount whose source, folder or path holds a line that reads as
    // the mount point of the share's folder. The folder is chosen from the mount table itself: the
    // folder left from an earlier mount is used again, not passed over for "-1".
    void forgedMountPointLinesTakeNoFolder_data() {
        QTest::addColumn<QByteArray>("Source");
        QTest::addColumn<QByteArray>("MountPoint");
        const QByteArray Forged = "\\012\\040\\040\\040\\040Mountpoint\\040:\\040@TAKEN@\\012";
        QTest::newRow("in the source") << "evil" + Forged << QByteArray("/tmp/theirs");
        QTest::newRow("in the folder") << QByteArray("ftp://nas/x") << "/tmp/theirs" + Forged;
        QTest::newRow("in the path, encoded")
            << QByteArray("//nas/x%0A%20%20%20%20Mountpoint%20:%20@TAKEN@%0A") << QByteArray("/tmp/theirs");
    }
    // A mountinfo line from another user is parsed, with the forged text in its source, folder or
    // path. The share's left-over folder must still be used itself, not its "-1" variant.
    void forgedMountPointLinesTakeNoFolder() {
        QFETCH(QByteArray, Source);
        QFETCH(QByteArray, MountPoint);
        const QString Taken = Home + QStringLiteral("/Mountpoints/Public (nas)");
        QVERIFY(QDir().mkpath(Taken));
        // As mountinfo writes them: blanks and line feeds as octal escapes.
        const QByteArray Escaped = QFile::encodeName(Taken).replace(' ', "\\040");
        // The fields are: mount id, parent id, device, root, mount point, options, "-", type,
        // source and superblock options. user_id is one more than this user's id, so the line
        // belongs to someone else.
        const QByteArray Line = "62 28 0:42 / " + MountPoint.replace("@TAKEN@", Escaped) +
                                " rw,nosuid,nodev,relatime - fuse.rclone " +
                                Source.replace("@TAKEN@", Escaped) +
                                " rw,user_id=" + QByteArray::number(::getuid() + 1) + ",group_id=0\n";
        const TMountTable Table = ParseMountInfo(Line);
        // The escaped line feeds must not split the record. Exactly one entry comes out, and it is
        // not for Taken.
        QCOMPARE(Table.size(), 1);
        SetMountTableSource([Table] { return Table; });
        TNetworkShare S = CommandLineShare(stSMB);
        TNetworkShares Shares{S};
        QVERIFY(MountWithCommandLine(Shares, S));
        const QList<TCall> Calls = Tools->CallsOf(QStringLiteral("mount.cifs"));
        QCOMPARE(Calls.size(), 1);
        QVERIFY2(Calls[0].Arguments.contains(Taken), qPrintable(Calls[0].Arguments.join('|')));
        // The left-over folder is used again, so S.MountPoint is Taken itself.
        QCOMPARE(S.MountPoint, Taken);
    }

    // What the tool said about its failure is what the user is told, wherever the share mounts.
    void failedMountTellsTheToolsReason_data() {
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::newRow("folder made for the share") << false;
        QTest::newRow("the custom folder itself") << true;
    }
    void failedMountTellsTheToolsReason() {
        QFETCH(bool, CustomIsMountPoint);
        // mount.cifs exits with status 32 and writes two lines followed by a blank line to its
        // error output.
        Tools->Install(QStringLiteral("mount.cifs"), 32, QByteArray(),
                       "mount error: cifs filesystem not supported by the system\n"
                       "mount error(19): No such device\n\n");
        TNetworkShare S = CommandLineShare(stSMB);
        S.CustomIsMountPoint = CustomIsMountPoint;
        TNetworkShares Shares{S};
        // The expected reason joins the tool's lines with a blank, drops the empty last line and
        // puts "Error - mount.cifs: " in front.
        const QString Said =
            QStringLiteral("Error - mount.cifs: mount error: cifs filesystem not supported by "
                           "the system mount error(19): No such device");
        // Reason starts with a non-empty value, to show that the route overwrites it rather than
        // only appending to it.
        QString Reason = QStringLiteral("stale");
        QVERIFY(!MountWithCommandLine(Shares, S, &Reason));
        QCOMPARE(Reason, Said);
        // The last two log lines are the reason and then the result.
        QCOMPARE(Log.mid(Log.size() - 2), (QStringList{"T:" + Said, "T:Result: Mount failed"}));
        // Through the network-file-system route of a share with a folder of its own.
        S.CustomIsMountPoint = false;
        // MountWithNetFS returns the reason itself, and it matches the text MountWithCommandLine
        // gave.
        QCOMPARE(MountWithNetFS(Shares, S), Said);
        // With status 32 and no output, the reason falls back to the exit status.
        Tools->Install(QStringLiteral("mount.cifs"), 32);
        QCOMPARE(MountWithNetFS(Shares, S), QStringLiteral("Error - mount.cifs: ended with status 32"));
        // Installed again with no status or output. The mount succeeds and clears Reason to empty.
        Tools->Install(QStringLiteral("mount.cifs"));
        QVERIFY(MountWithCommandLine(Shares, S, &Reason));
        QCOMPARE(Reason, QString());
    }

    // A failed mount takes away the folder it made for itself, never one that was there before.
    void failedMountRemovesOnlyItsOwnFolder() {
        // Every mount attempt in this test fails, because mount.cifs exits with status 32.
        Tools->Install(QStringLiteral("mount.cifs"), 32);
        TNetworkShare Made = CommandLineShare(stSMB);
        TNetworkShares Shares{Made};
        QVERIFY(!MountWithCommandLine(Shares, Made));
        QCOMPARE(Log.last(), QStringLiteral("T:Result: Mount failed"));
        // The folder this attempt made is removed once the mount fails.
        QVERIFY(!QFileInfo::exists(Home + QStringLiteral("/Mountpoints/Public (nas)")));

        // Made before the attempt, the folder survives the failure even though it is the same path
        // the route would choose.
        QDir().mkpath(Home + QStringLiteral("/Mountpoints/Public (nas)"));
        QVERIFY(!MountWithCommandLine(Shares, Made));
        QVERIFY(QFileInfo(Home + QStringLiteral("/Mountpoints/Public (nas)")).isDir());

        // A custom folder that is the mount point, and already exists, is kept after a failure.
        TNetworkShare Own = CommandLineShare(stSMB);
        Own.CustomIsMountPoint = true;
        Own.CustomMountPath = Home + QStringLiteral("/mine");
        QDir().mkpath(Own.CustomMountPath);
        QVERIFY(!MountWithCommandLine(Shares, Own));
        QVERIFY(QFileInfo(Home + QStringLiteral("/mine")).isDir());

        // This folder does not exist beforehand.
        Own.CustomMountPath = Home + QStringLiteral("/new/deep");
        QVERIFY(!MountWithCommandLine(Shares, Own));
        // The second argument is the mount folder. The route passed the missing path to the tool
        // and, after the failure, no folder is left at that path.
        QCOMPARE(Tools->CallsOf(QStringLiteral("mount.cifs")).last().Arguments.value(1), Home + "/new/deep");
        QVERIFY(!QFileInfo::exists(Home + QStringLiteral("/new/deep")));
    }

    // A mount hides what its folder holds: a folder with anything in it, hidden files included, is
    // refused before any tool runs, with the folder named in the log and to the user, and left as
    // it was. Both ways of choosing the folder are refused alike.
    void folderWithContentRefused_data() {
        QTest::addColumn<QString>("CustomMountPath");
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::addColumn<QString>("File");
        QTest::newRow("documents as the mount point") << "~/Documents" << true << "Documents/report.odt";
        QTest::newRow("ssh keys as the mount point") << "HOME/.ssh/" << true << ".ssh/id_rsa";
        QTest::newRow("mount point holding a hidden file") << "~/Stick" << true << "Stick/.keep";
        QTest::newRow("made folder left holding a file")
            << "~/Mountpoints/" << false << "Mountpoints/Public (nas)/notes.txt";
    }
    // The test checks that a folder with content is refused before any tool runs, that the user is
    // told, and that nothing in the folder changes. It then checks that the same folder is
    // accepted once it is emptied.
    void folderWithContentRefused() {
        QFETCH(QString, CustomMountPath);
        QFETCH(bool, CustomIsMountPoint);
        QFETCH(QString, File);
        const QString Path = Home + QLatin1Char('/') + File;
        // The refusal names the file's parent, for example Home/Documents for
        // "Documents/report.odt". The ".ssh/" row is named without its trailing slash.
        const QString Folder = QFileInfo(Path).path();
        QVERIFY(TestSupport::WriteFileInFolders(Path, "mine"));
        const QString Refusal =
            QStringLiteral("The mount folder \"%1\" is not empty: a mount there would hide what it holds.")
                .arg(Folder);
        TNetworkShare S = CommandLineShare(stSMB);
        S.CustomMountPath = InHome(CustomMountPath);
        S.CustomIsMountPoint = CustomIsMountPoint;
        TNetworkShares Shares{S};

        QVERIFY(!MountWithCommandLine(Shares, S));
        QVERIFY(Tools->Calls().isEmpty());
        QCOMPARE(Log, (QStringList{"T:Mount method: Command Line", "T:Error - " + Refusal}));
        QCOMPARE(Notices, QStringList{"Mount refused|" + Refusal});
        QCOMPARE(TestSupport::ReadFile(Path), QByteArray("mine"));

        // The folder choice itself refuses it, as the SSHFS route meets it.
        Log.clear();
        // Called directly, the folder choice logs only its error line, because the method line
        // comes from MountWithCommandLine.
        QCOMPARE(PrepareMountPoint(S, {}), QString());
        QCOMPARE(Log, QStringList{"T:Error - " + Refusal});

        // Emptied, it is mounted into.
        QVERIFY(QFile::remove(Path));
        // The refusal depends on the folder's content as it is now, so the same settings now
        // mount.
        QVERIFY(MountWithCommandLine(Shares, S));
        QCOMPARE(Tools->CallsOf(QStringLiteral("mount.cifs")).size(), 1);
    }

    // A folder that the user cannot list may hold anything a mount would hide: it is refused as the
    // mount point before any tool runs, whichever way it was chosen. Root lists every folder, so the
    // route runs as an ordinary user, with a home, a temporary folder and stand-ins that this user
    // can reach; once the folder can be listed, the same route runs the tool.
    void unlistableFolderRefused_data() {
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::newRow("the custom folder itself") << true;
        QTest::newRow("folder made for the share earlier") << false;
    }
    // The folder is made unlistable for its owner, and the route then runs as that owner on a
    // separate thread. The folder must be refused while it cannot be listed, and the route must
    // mount once read permission is given back.
    void unlistableFolderRefused() {
        QFETCH(bool, CustomIsMountPoint);
        // The test is skipped unless the effective user id is 0.
        DROVANA_REQUIRE(::geteuid() == 0, "needs root, to run the route as another user");
        constexpr uid_t Nobody = 65534;
        constexpr gid_t NoGroup = 65534;
        // Outside this test's home and temporary folder, which only root can enter.
        QTemporaryDir Open((OldTemp.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(OldTemp)) +
                           QStringLiteral("/drovana-unlistable-XXXXXX"));
        QVERIFY(Open.isValid());
        // Own hands a path to Nobody and NoGroup and sets its mode. Reachable only sets the mode
        // and leaves root as the owner.
        const auto Own = [](const QString& Path, mode_t Mode) {
            const QByteArray Name = QFile::encodeName(Path);
            return ::chown(Name.constData(), Nobody, NoGroup) == 0 && ::chmod(Name.constData(), Mode) == 0;
        };
        const auto Reachable = [](const QString& Path, mode_t Mode) {
            return ::chmod(QFile::encodeName(Path).constData(), Mode) == 0;
        };
        // 0711 lets other users pass through these folders without listing them. That is enough to
        // reach the tools in bin.
        QVERIFY(Reachable(Open.path(), 0711));
        QVERIFY(Reachable(Tools->Folder(), 0711));
        QVERIFY(Reachable(Tools->Folder() + QStringLiteral("/bin"), 0755));
        QVERIFY(Reachable(Tools->PathOf(QStringLiteral("mount.cifs")), 0755));
        // The calls folder must belong to the unprivileged user, because the recording tool writes
        // there when it runs as that user.
        QVERIFY(Own(Tools->Folder() + QStringLiteral("/calls"), 0700));
        // The home, temporary and Mountpoints folders are owned by the unprivileged user and
        // closed to everyone else.
        for (const char* Name : {"home", "tmp", "home/Mountpoints"}) {
            QVERIFY(QDir().mkpath(Open.filePath(QLatin1String(Name))));
            QVERIFY(Own(Open.filePath(QLatin1String(Name)), 0700));
        }
        qputenv("HOME", QFile::encodeName(Open.filePath(QStringLiteral("home"))));
        qputenv("TMPDIR", QFile::encodeName(Open.filePath(QStringLiteral("tmp"))));

        TNetworkShare S = CommandLineShare(stSMB);
        S.CustomIsMountPoint = CustomIsMountPoint;
        S.CustomMountPath = Open.filePath(CustomIsMountPoint ? QStringLiteral("home/Stick")
                                                             : QStringLiteral("home/Mountpoints/"));
        const QString Folder =
            Open.filePath(CustomIsMountPoint ? QStringLiteral("home/Stick")
                                             : QStringLiteral("home/Mountpoints/Public (nas)"));
        QVERIFY(QDir().mkpath(Folder));
        // The user's own folder, with the right to read it taken away.
        QVERIFY(Own(Folder, 0300));
        TNetworkShares Shares{S};
        // The identity change lasts only as long as the thread. The main thread stays root, so it
        // can change permissions again afterwards. nullopt marks a failed change, so that failure
        // cannot be mistaken for a refusal.
        const auto MountAsUser = [&Shares, &S] {
            bool Mounted = false;
            bool Became = false;
            std::thread([&] {
                // Raw system calls: the C library's wrappers would change every thread of the process.
                Became = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                         ::syscall(SYS_setresgid, NoGroup, NoGroup, NoGroup) == 0 &&
                         ::syscall(SYS_setresuid, Nobody, Nobody, Nobody) == 0;
                if (Became)
                    Mounted = MountWithCommandLine(Shares, S);
            }).join();
            // Mounted is read only after join, so the thread's write to it is visible here.
            return Became ? std::optional<bool>(Mounted) : std::nullopt;
        };

        // The folder is refused with no tool call, and it is still there afterwards.
        QCOMPARE(MountAsUser(), std::optional<bool>(false));
        const QString Refusal =
            QStringLiteral("The mount folder \"%1\" cannot be read: a mount there could hide what it holds.")
                .arg(Folder);
        QCOMPARE(Log, (QStringList{"T:Mount method: Command Line", "T:Error - " + Refusal}));
        QCOMPARE(Notices, QStringList{"Mount refused|" + Refusal});
        QVERIFY(Tools->Calls().isEmpty());
        QVERIFY(QFileInfo(Folder).isDir());

        // Read permission is given back, so the same share is accepted and mount.cifs receives
        // this folder.
        QVERIFY(Own(Folder, 0700));
        QCOMPARE(MountAsUser(), std::optional<bool>(true));
        QCOMPARE(Tools->CallsOf(QStringLiteral("mount.cifs")).size(), 1);
        QCOMPARE(Tools->CallsOf(QStringLiteral("mount.cifs"))[0].Arguments.value(1), Folder);
    }

    // What a mount left in the temporary folder when the program was ended during it goes at the
    // next start: only the settings files this program makes, in a folder of its naming that is
    // the user's own and that no mount still holds; no link is followed. Each step of Setup is
    // "dir NAME MODE", "file NAME", "link NAME TARGET", "fifo NAME", "hold NAME" or
    // "give NAME" (to another user), below the temporary folder.
    void leftMountSettings_data() {
        QTest::addColumn<QStringList>("Setup");
        QTest::addColumn<QStringList>("Cleared");
        QTest::addColumn<QStringList>("Kept");
        const QString F = QStringLiteral("drovana-mount-Ab3dE9");
        // A private folder with the expected name that holds only the program's files is removed
        // completely.
        QTest::newRow("left by a killed mount")
            << QStringList{"dir " + F + " 700", "file " + F + "/secrets", "file " + F + "/davfs2.conf"}
            << QStringList{F} << QStringList();
        // A folder locked through an open descriptor stands for a mount that is still running, and
        // it is kept.
        QTest::newRow("held by a mount under way")
            << QStringList{"dir " + F + " 700", "file " + F + "/secrets", "hold " + F} << QStringList()
            << QStringList{F, F + "/secrets"};
        QTest::newRow("a link to a folder")
            << QStringList{"dir elsewhere 700", "file elsewhere/secrets",
                           "link drovana-mount-LINK01 elsewhere"}
            << QStringList() << QStringList{"drovana-mount-LINK01", "elsewhere", "elsewhere/secrets"};
        // The link target "../precious" is resolved from F, so it points at the file "precious"
        // under Temp. That file must survive.
        QTest::newRow("secrets a link to another file")
            << QStringList{"file precious", "dir " + F + " 700", "link " + F + "/secrets ../precious"}
            << QStringList() << QStringList{F, F + "/secrets", "precious"};
        QTest::newRow("secrets a fifo") << QStringList{"dir " + F + " 700", "fifo " + F + "/secrets"}
                                        << QStringList() << QStringList{F, F + "/secrets"};
        QTest::newRow("folder open to others") << QStringList{"dir " + F + " 755", "file " + F + "/secrets"}
                                               << QStringList() << QStringList{F, F + "/secrets"};
        // "drovana-mount-abc" and "drovana-mounts-Ab3dE9" have names close to the pattern, but
        // both are expected to be kept untouched.
        QTest::newRow("names of others")
            << QStringList{"dir drovana-mount-abc 700", "file drovana-mount-abc/secrets",
                           "dir drovana-mounts-Ab3dE9 700", "file drovana-mounts-Ab3dE9/secrets"}
            << QStringList()
            << QStringList{"drovana-mount-abc", "drovana-mount-abc/secrets", "drovana-mounts-Ab3dE9",
                           "drovana-mounts-Ab3dE9/secrets"};
        // F is reported as cleared, yet it stays because notes.txt is still inside it: the secrets
        // file and the settings file are removed, and the other file is not.
        QTest::newRow("a file of another kind beside")
            << QStringList{"dir " + F + " 700", "file " + F + "/secrets", "file " + F + "/notes.txt"}
            << QStringList{F} << QStringList{F, F + "/notes.txt"};
        QTest::newRow("another user's")
            << QStringList{"dir " + F + " 700", "file " + F + "/secrets", "give " + F} << QStringList()
            << QStringList{F, F + "/secrets"};
    }
    // Every step of Setup is carried out below Temp, in the order given. The test then compares
    // the folders that were reported and the tree that is left.
    void leftMountSettings() {
        QFETCH(QStringList, Setup);
        QFETCH(QStringList, Cleared);
        QFETCH(QStringList, Kept);
        std::vector<int> Held;
        // The descriptors are closed at every exit from the test, including a QSKIP or a failed
        // check, so the locks never outlast the row.
        const auto Release = qScopeGuard([&Held] {
            for (const int Descriptor : Held)
                ::close(Descriptor);
        });
        for (const QString& Step : Setup) {
            const QStringList Words = Step.split(QLatin1Char(' '));
            const QString Path = Temp + QLatin1Char('/') + Words[1];
            const QByteArray Name = QFile::encodeName(Path);
            if (Words[0] == QLatin1String("dir")) {
                // mkdir applies the umask, so the mode is set exactly with chmod afterwards. For
                // example, 755 would otherwise come out as 755 only under a suitable umask.
                QCOMPARE(::mkdir(Name.constData(), mode_t(Words[2].toUInt(nullptr, 8))), 0);
                QCOMPARE(::chmod(Name.constData(), mode_t(Words[2].toUInt(nullptr, 8))), 0);
            } else if (Words[0] == QLatin1String("file")) {
                // Each file holds a line shaped like a secrets entry and is readable and writable
                // only by its owner.
                QVERIFY(TestSupport::WriteFileInFolders(Path, "https://nas/x bob secret\n"));
                QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner));
            } else if (Words[0] == QLatin1String("link")) {
                QCOMPARE(::symlink(QFile::encodeName(Words[2]).constData(), Name.constData()), 0);
            } else if (Words[0] == QLatin1String("fifo")) {
                QCOMPARE(::mkfifo(Name.constData(), 0600), 0);
            } else if (Words[0] == QLatin1String("hold")) {
                const int Descriptor = ::open(Name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                QVERIFY(Descriptor >= 0);
                Held.push_back(Descriptor);
                // An exclusive flock on the folder's descriptor makes the folder count as held, in
                // the way a mount under way holds it.
                QCOMPARE(::flock(Descriptor, LOCK_EX), 0);
            } else if (Words[0] == QLatin1String("give")) {
                // Only root can change a file's owner, so this row is skipped for other users.
                if (::geteuid() != 0)
                    QSKIP("only root can give a folder to another user");
                QCOMPARE(::chown(Name.constData(), 65534, 65534), 0);
            }
        }
        QStringList Expected;
        for (const QString& Name : Cleared)
            Expected << Temp + QLatin1Char('/') + Name;
        // Full paths are expected, in the order the row lists them.
        QCOMPARE(RemoveLeftMountSettings(), Expected);
        QCOMPARE(Tree(Temp), Kept);
    }

    // The program killed while mount.davfs runs leaves its settings, secrets and all; they stay
    // while the mount is under way and go at the next start.
    void mountInterruptedByAKill() {
        const QByteArray SettingsFolder = qgetenv("DROVANA_TEST_SETTINGS_FOLDER");
        if (!SettingsFolder.isEmpty()) {
            // The program that is killed: its mount tool tells it has started, then waits.
            qputenv("TMPDIR", SettingsFolder);
            QFile Tool(Tools->PathOf(QStringLiteral("mount.davfs")));
            QVERIFY(Tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // exec keeps the shell's process id, so the id written to the file belongs to the
            // process that goes on sleeping.
            Tool.write("#!/bin/sh\necho $$ > \"$DROVANA_TEST_TOOL_PID\"\nexec /bin/sleep 120\n");
            Tool.close();
            TNetworkShare S = CommandLineShare(stWebDav);
            S.Username = QStringLiteral("bob");
            S.Password = Password;
            TNetworkShares Shares{S};
            // The call must not return while the tool is still sleeping, so QFAIL is reached only
            // if the mount returns.
            MountWithCommandLine(Shares, S);
            QFAIL("the mount should have been killed");
        }
        const QString PidFile = Home + QStringLiteral("/tool.pid");
        QVERIFY(QDir().mkpath(Home + QStringLiteral("/child-tmp")));
        QProcess Child;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        // The child's own scratch folders, made from TMPDIR when it starts, go under this test's
        // home instead of the system's temporary folder.
        Environment.insert(QStringLiteral("TMPDIR"), Home + QStringLiteral("/child-tmp"));
        Environment.insert(QStringLiteral("DROVANA_TEST_SETTINGS_FOLDER"), Temp);
        Environment.insert(QStringLiteral("DROVANA_TEST_TOOL_PID"), PidFile);
        Child.setProcessEnvironment(Environment);
        Child.setProcessChannelMode(QProcess::MergedChannels);
        // The test function's name as the argument makes the child run only this test.
        Child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("mountInterruptedByAKill")});
        QVERIFY(Child.waitForStarted());
        // The test waits up to 30 seconds for the tool to write its process id. If it does not,
        // the child's merged output is shown.
        QTRY_VERIFY2_WITH_TIMEOUT(TestSupport::NumberInFile(PidFile) > 0, Child.readAll().constData(), 30000);
        const qint64 ToolPid = TestSupport::NumberInFile(PidFile);
        const QStringList Left =
            QDir(Temp).entryList({QStringLiteral("drovana-mount-*")}, QDir::Dirs | QDir::Hidden);
        // Exactly one settings folder, and it belongs to the mount that is running.
        QCOMPARE(Left.size(), 1);
        const QString Folder = Temp + QLatin1Char('/') + Left[0];
        QCOMPARE(TestSupport::ReadFile(Folder + QStringLiteral("/secrets")).contains("s3cr"), true);

        // The mount is still under way, so nothing is cleared and the secrets are still there.
        QCOMPARE(RemoveLeftMountSettings(), QStringList());
        QVERIFY(QFile::exists(Folder + QStringLiteral("/secrets")));

        ::kill(pid_t(Child.processId()), SIGKILL);
        QVERIFY(Child.waitForFinished());
        ::kill(pid_t(ToolPid), SIGKILL);
        QVERIFY(QFile::exists(Folder + QStringLiteral("/secrets")));
        // With both processes gone, the folder is reported and nothing is left in Temp.
        QCOMPARE(RemoveLeftMountSettings(), QStringList{Folder});
        QCOMPARE(Tree(Temp), QStringList());
    }

    // Values a shell or a tool would read as something else: refused before any tool runs, or
    // handed over unchanged as one value. Nothing else runs and no file is left behind.
    void hostileValues_data() {
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Field");
        QTest::addColumn<QString>("Value");
        QTest::addColumn<bool>("Refused");
        struct TCase {
            const char* Name;
            const char* Field;
            const char* Value;
            bool Refused;
        };
        // Every case is applied to each of the four file-system types. Refused values must never
        // reach a tool. Accepted ones must arrive unchanged, as a single value.
        const TCase Cases[] = {
            {"server as an option", "URL", "-oProxyCommand=touch MARK", true},
            {"server with a newline", "URL", "nas\ntouch MARK", true},
            {"server with a path", "URL", "nas/../../etc", true},
            {"user as an option", "Username", "--help", true},
            {"path with a newline", "RemotePath", "/a\nb", true},
            {"password with a newline", "Password", "pw\nsecrets /x", true},
            {"command in the path", "RemotePath", "/$(touch MARK)", false},
            {"quotes in the path", "RemotePath", "/a'b\"c`touch MARK`", false},
            {"command in the user", "Username", "me;touch MARK", false},
            {"@ in the password", "Password", "p@ss@nas:/", false},
        };
        for (const int Type : {int(stSMB), int(stNFS), int(stWebDav), int(stFTP)})
            for (const TCase& Case : Cases)
                QTest::addRow("%s: %s", qPrintable(ShareTypeToStr(TNetworkShareType(Type))), Case.Name)
                    << Type << QString::fromLatin1(Case.Field) << QString::fromLatin1(Case.Value)
                    << Case.Refused;
        // Only for SMB, whose option list is separated by commas: a user containing one is
        // refused.
        QTest::newRow("smb: comma in the user") << int(stSMB) << "Username"
                                                << "me,uid=0" << true;
        QTest::newRow("nfs: options with a newline") << int(stNFS) << "NFSOptions"
                                                     << "ro\nrw" << true;
    }
    void hostileValues() {
        QFETCH(int, Type);
        QFETCH(QString, Field);
        QFETCH(QString, Value);
        QFETCH(bool, Refused);
        TNetworkShare S = CommandLineShare(TNetworkShareType(Type));
        // A user and a password are set, so every route gets the credentials it passes along, and
        // the hostile value replaces one of them.
        S.Username = QStringLiteral("me");
        S.Password = QStringLiteral("pw");
        TextField(S, Field) = Value;
        TNetworkShares Shares{S};
        // The snapshot covers the whole scratch area, which includes this test's home and
        // temporary folders and those of all earlier tests.
        const QStringList Before = Tree(Scratch.path());

        const bool Mounted = MountWithCommandLine(Shares, S);

        QCOMPARE(Mounted, !Refused);
        const QList<TCall> Calls = Tools->Calls();
        // A shell that read any value as a command would have run touch, id or rm, and each would
        // have been recorded.
        for (const TCall& Call : Calls)
            QVERIFY2(Call.Name != QLatin1String("touch") && Call.Name != QLatin1String("id") &&
                         Call.Name != QLatin1String("rm"),
                     qPrintable(Call.Name));
        if (Refused) {
            QVERIFY(Calls.isEmpty());
            // The second log line, after the method line, is the error. Nothing under scratch may
            // have changed.
            QVERIFY(Log.value(1).startsWith(QStringLiteral("T:Error - ")));
            QCOMPARE(Tree(Scratch.path()), Before);
            return;
        }
        // The value arrived as it is, in the one place meant for it.
        const TCall& Call = Calls.last();
        if (Field == QLatin1String("RemotePath"))
            QVERIFY(Call.Arguments.join(QLatin1Char('\n')).contains(Value));
        if (Field == QLatin1String("Password")) {
            QVERIFY(!Call.Arguments.join(QLatin1Char('\n')).contains(Value));
            QVERIFY(!Log.join(QLatin1Char('\n')).contains(Value));
            // The password must arrive in the place used for its type: PASSWD for SMB, rclone's
            // input for FTP, and the end of the secrets line for WebDAV.
            if (Type == stSMB)
                QCOMPARE(Call.Environment.value(QStringLiteral("PASSWD")), Value);
            if (Type == stFTP)
                QCOMPARE(Calls.first().Input, Value.toUtf8() + '\n');
            if (Type == stWebDav)
                QVERIFY(Call.Files.value(QStringLiteral("secrets"))
                            .endsWith(QByteArray(" me " + Value.toUtf8())));
        }
        // Only the mount folder is new; the davfs2 settings are gone.
        QStringList Added = Tree(Scratch.path());
        for (const QString& Entry : Before)
            Added.removeOne(Entry);
        for (const QString& Entry : Added)
            QVERIFY2(Entry.contains(QStringLiteral("/Mountpoints")), qPrintable(Entry));
        // The davfs2 settings folder and the secrets file are gone once the call has returned.
        QVERIFY(QDir(Temp).isEmpty());
    }
};

// No GUI application is made. Command-line arguments go to the test runner, which lets the child
// process run a single test function.
QTEST_GUILESS_MAIN(TestCommandLineRoute)
#include "test_commandlineroute.moc"
