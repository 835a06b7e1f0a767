/*
 * Tests the desktop-integration helpers: login items kept as autostart .desktop files, quoting of
 * Exec values, the library folder chosen from HOME and the XDG variables, the folder read from an
 * info.json under HOME, and opening or revealing paths. init points HOME at a folder named after
 * the current test function and clears the XDG variables, so files from one test function stay out
 * of the others. Opening is observed through a shell script that initTestCase installs as the
 * desktop open program; it appends its argument count and first argument to open.log. The reveal
 * tests share one private dbus-daemon, and one of them adds a python dbusmock file manager;
 * cleanupTestCase stops both processes.
 */
#include "autostart.h"
#include "filemanager.h"
#include "systemtools.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using TestSupport::ReadFile;

// Creates the parent folders first, so callers can write deep paths such as
// .config/autostart/x.desktop in an empty home; a failed open is reported as a test failure but
// only returns from this helper.
void WriteFile(const QString& Name, const QByteArray& Data) {
    QDir().mkpath(QFileInfo(Name).absolutePath());
    QFile File(Name);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Data);
}

} // namespace

class TestSystemTools : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void LoginItemRoundTrip();
    void AddLoginItemWhenAlreadyOneDoesNothing();
    void LoginItemMatchesTitleAnywhere();
    void DisabledEntriesAreNoLoginItems();
    void ExecValueQuoting_data();
    void ExecValueQuoting();

    void LibraryFolderUser();
    void LibraryFolderVariants();
    void LibraryFolderWithoutHome();

    void DropboxFolder_data();
    void DropboxFolder();

    void OpenInFinderOpensThePath();
    void OpenInFinderRevealsThroughTheFileManager();
    void RevealWithoutFileManagerOpensTheParent();

private:
    bool StartSessionBus();
    // Path of the log the recorder script appends to; init deletes it, so each check sees only the
    // lines written by its own test.
    QString OpenLog() const { return Temp.filePath(QStringLiteral("open.log")); }

    // Holds every per-test home, the recorder, the bus configuration and the logs; QVERIFY in
    // initTestCase stops the whole run if it could not be made.
    QTemporaryDir Temp;
    QString Home;
    // The private dbus-daemon. StartSessionBus starts it once and returns early while it runs, so
    // both reveal tests use the same bus.
    QProcess Bus;
    // The python dbusmock process that stands in for the file manager; its own test terminates it.
    QProcess Mock;
};

void TestSystemTools::initTestCase() {
    QVERIFY(Temp.isValid());
    // The expected autostart file name, Name= value and library folder names below all follow this
    // application name.
    QCoreApplication::setApplicationName(QStringLiteral("Drovana"));
    // A recorder in place of xdg-open.
    const QString Recorder = Temp.filePath(QStringLiteral("xdg-open"));
    // "$#:$1" records the argument count and the first argument, so a line such as "1:/mnt/some
    // share" proves that a path with a blank arrived as one argument.
    WriteFile(Recorder, "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + OpenLog().toUtf8() + "'\n");
    // Owner execute permission is needed, because the script is run as a program.
    QFile::setPermissions(Recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetDesktopOpenProgram(Recorder);
}

void TestSystemTools::init() {
    // Rows of a data-driven test share one function name and therefore one home folder.
    Home = Temp.filePath(QStringLiteral("home-%1").arg(QTest::currentTestFunction()));
    QDir().mkpath(Home);
    qputenv("HOME", QFile::encodeName(Home));
    // With the XDG variables unset, the defaults under HOME apply unless a test sets them itself.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_DATA_DIRS");
    QFile::remove(OpenLog());
}

void TestSystemTools::cleanupTestCase() {
    // Mock is stopped before Bus; each process gets three seconds after terminate before it is
    // killed.
    for (QProcess* Process : {&Mock, &Bus}) {
        if (Process->state() != QProcess::NotRunning) {
            Process->terminate();
            if (!Process->waitForFinished(3000)) {
                Process->kill();
                Process->waitForFinished(3000);
            }
        }
    }
}

// AddLoginItem writes drovana.desktop under ~/.config/autostart with an Exec value that quotes the
// running test binary. RemoveLoginItem deletes the file and still returns true when called a
// second time with nothing to delete.
void TestSystemTools::LoginItemRoundTrip() {
    const QString Entry = Home + QStringLiteral("/.config/autostart/drovana.desktop");
    QVERIFY(!IsLoginItem());
    QVERIFY(AddLoginItem());
    QVERIFY(IsLoginItem());
    const QByteArray Text = ReadFile(Entry);
    QVERIFY2(Text.startsWith("[Desktop Entry]\nType=Application\nName=Drovana\nExec=\""), Text.constData());
    const QByteArray Exec = "Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n";
    QVERIFY(Text.contains(Exec));
    QVERIFY(RemoveLoginItem());
    QVERIFY(!IsLoginItem());
    QVERIFY(!QFile::exists(Entry));
    // Removing what is not there is no failure.
    QVERIFY(RemoveLoginItem());
}

// An existing entry that names the application counts as a login item, so AddLoginItem leaves it
// unchanged byte for byte and writes no file of its own.
void TestSystemTools::AddLoginItemWhenAlreadyOneDoesNothing() {
    const QString Entry = Home + QStringLiteral("/.config/autostart/mine.desktop");
    const QByteArray Text("[Desktop Entry]\nName=Drovana\nExec=/opt/other/drovana --flag\n");
    WriteFile(Entry, Text);
    QVERIFY(IsLoginItem());
    QVERIFY(AddLoginItem());
    QCOMPARE(ReadFile(Entry), Text);
    QVERIFY(!QFile::exists(Home + QStringLiteral("/.config/autostart/drovana.desktop")));
}

void TestSystemTools::LoginItemMatchesTitleAnywhere() {
    // Another program whose path holds the title counts as well: the test is a plain substring.
    WriteFile(Home + QStringLiteral("/.config/autostart/x.desktop"),
              "[Desktop Entry]\nName=Helper\nExec=/opt/DrovanaTools/helper\n");
    QVERIFY(IsLoginItem());
    // ...and the match is case-sensitive.
    WriteFile(Home + QStringLiteral("/.config/autostart/x.desktop"),
              "[Desktop Entry]\nName=Helper\nExec=/opt/drovanatools/helper\n");
    QVERIFY(!IsLoginItem());
}

// An entry with Hidden=true or X-GNOME-Autostart-enabled=false is ignored, so AddLoginItem writes
// its own file under XDG_CONFIG_HOME. The empty folder at the end shows that RemoveLoginItem also
// deleted both disabled entries, not only its own file.
void TestSystemTools::DisabledEntriesAreNoLoginItems() {
    const QString Config = Temp.filePath(QStringLiteral("config-disabled"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config));
    WriteFile(Config + QStringLiteral("/autostart/a.desktop"),
              "[Desktop Entry]\nName=Drovana\nHidden=true\n");
    WriteFile(Config + QStringLiteral("/autostart/b.desktop"),
              "[Desktop Entry]\nName=Drovana\nX-GNOME-Autostart-enabled=false\n");
    QVERIFY(!IsLoginItem());
    QVERIFY(AddLoginItem());
    QVERIFY(QFile::exists(Config + QStringLiteral("/autostart/drovana.desktop")));
    QVERIFY(RemoveLoginItem());
    QVERIFY(QDir(Config + QStringLiteral("/autostart")).entryList(QDir::Files).isEmpty());
}

// Program paths with blanks, shell characters and a percent sign, which the desktop-entry Exec
// syntax treats specially.
void TestSystemTools::ExecValueQuoting_data() {
    QTest::addColumn<QString>("Program");
    QTest::newRow("plain") << QStringLiteral("/usr/bin/drovana");
    QTest::newRow("blanks") << QStringLiteral("/opt/My Apps/drovana");
    QTest::newRow("shell characters") << QStringLiteral("/opt/a\"b`c$d\\e'f;g&h/drovana");
    QTest::newRow("percent") << QStringLiteral("/opt/100%/drovana");
}

// DesktopExecProgram must recover the exact program from the quoted value, both alone and with
// arguments and the %U field code after it.
void TestSystemTools::ExecValueQuoting() {
    QFETCH(QString, Program);
    const QString Exec = DesktopExecValue(Program);
    QVERIFY(Exec.startsWith(QLatin1Char('"')));
    QCOMPARE(DesktopExecProgram(Exec), Program);
    QCOMPARE(DesktopExecProgram(Exec + QStringLiteral(" --hidden %U")), Program);
}

// The third argument makes LibraryFolder create the folder; the first call must not. The mask
// 0x0077 covers the group and other permission bits, so the created folder is open to its owner
// only.
void TestSystemTools::LibraryFolderUser() {
    const QString Expected = Home + QStringLiteral("/.config/Drovana/");
    QCOMPARE(LibraryFolder(false, false, false), Expected);
    QVERIFY(!QFileInfo::exists(Expected));
    QCOMPARE(LibraryFolder(false, false, true), Expected);
    QVERIFY(QFileInfo(Expected).isDir());
    QCOMPARE(int(QFile::permissions(Expected) & 0x0077), 0);
}

// The first argument selects the system-wide lists and the second selects data instead of config.
// A relative entry in XDG_CONFIG_DIRS is skipped and the first absolute one is used; with
// XDG_CONFIG_DIRS unset, /etc/xdg is used.
void TestSystemTools::LibraryFolderVariants() {
    const QString Config = Temp.filePath(QStringLiteral("cfg"));
    const QString Data = Temp.filePath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(Data));
    qputenv("XDG_CONFIG_DIRS", "relative/ignored:/etc/xdg-test:/etc/xdg");
    qputenv("XDG_DATA_DIRS", "/usr/share/test");
    QCOMPARE(LibraryFolder(false, false, false), Config + QStringLiteral("/Drovana/"));
    QCOMPARE(LibraryFolder(false, true, false), Data + QStringLiteral("/Drovana/"));
    QCOMPARE(LibraryFolder(true, false, false), QStringLiteral("/etc/xdg-test/Drovana/"));
    QCOMPARE(LibraryFolder(true, true, false), QStringLiteral("/usr/share/test/Drovana/"));
    // A relative XDG variable does not count.
    qputenv("XDG_CONFIG_HOME", "relative");
    QCOMPARE(LibraryFolder(false, false, false), Home + QStringLiteral("/.config/Drovana/"));
    qunsetenv("XDG_CONFIG_DIRS");
    QCOMPARE(LibraryFolder(true, false, false), QStringLiteral("/etc/xdg/Drovana/"));
}

void TestSystemTools::LibraryFolderWithoutHome() {
    // HOME is restored before the checks, because a failing check returns at once and would leave
    // HOME unset.
    qunsetenv("HOME");
    const QString Folder = LibraryFolder(false, false, false);
    qputenv("HOME", QFile::encodeName(Home));
    QVERIFY(Folder.startsWith(QLatin1Char('/')));
    QVERIFY2(Folder.endsWith(QStringLiteral("/.config/Drovana/")), qPrintable(Folder));
}

// The personal path is preferred. The business path is used when the personal one is missing or
// empty, and a trailing slash is added. A non-text path, broken JSON, a top-level array or no file
// at all each give an empty string.
void TestSystemTools::DropboxFolder_data() {
    QTest::addColumn<QByteArray>("Json");
    QTest::addColumn<QString>("Expected");
    QTest::newRow("personal") << QByteArray(
                                     R"j({"personal":{"path":"/home/u/Dropbox"},"business":{"path":"/b"}})j")
                              << "/home/u/Dropbox/";
    QTest::newRow("business only") << QByteArray(R"j({"business":{"path":"/home/u/Dropbox (Firm)"}})j")
                                   << "/home/u/Dropbox (Firm)/";
    QTest::newRow("empty personal") << QByteArray(R"j({"personal":{"path":""},"business":{"path":"/b"}})j")
                                    << "/b/";
    QTest::newRow("neither") << QByteArray(R"j({"other":{"path":"/x"}})j") << "";
    QTest::newRow("path not text") << QByteArray(R"j({"personal":{"path":12}})j") << "";
    QTest::newRow("not JSON") << QByteArray("{personal: /x") << "";
    QTest::newRow("JSON array") << QByteArray("[1,2]") << "";
    QTest::newRow("no file") << QByteArray() << "";
}

void TestSystemTools::DropboxFolder() {
    QFETCH(QByteArray, Json);
    QFETCH(QString, Expected);
    // The "no file" row writes nothing, so DropboxFolder finds no info.json that this row wrote.
    if (!Json.isEmpty())
        WriteFile(Home + QStringLiteral("/.dropbox/info.json"), Json);
    // The global scope is needed because the test slot of the same name hides the function under
    // test.
    QCOMPARE(::DropboxFolder(), Expected);
}

// The true argument opens the path itself. QTRY_COMPARE polls, because the recorder may write
// after OpenInFinder returns. "-rf" reaches the opener as "./-rf", so a name that starts with a
// dash cannot be read as an option.
void TestSystemTools::OpenInFinderOpensThePath() {
    OpenInFinder(QStringLiteral("/mnt/some share"), true);
    QTRY_COMPARE(ReadFile(OpenLog()), QByteArray("1:/mnt/some share\n"));
    QFile::remove(OpenLog());
    OpenInFinder(QStringLiteral("-rf"), true);
    QTRY_COMPARE(ReadFile(OpenLog()), QByteArray("1:./-rf\n"));
}

// Returns false, so the caller can decline to run, when dbus-daemon or /usr/bin/python3 is
// missing, the bus configuration cannot be written, or no address is printed within five seconds.
bool TestSystemTools::StartSessionBus() {
    if (Bus.state() == QProcess::Running)
        return true;
    const QString Daemon = TestSupport::FindProgram(QStringLiteral("dbus-daemon"));
    if (Daemon.isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/python3")))
        return false;
    const TestSupport::TBusConfiguration Configuration =
        TestSupport::WriteBusConfiguration(Temp.filePath(QStringLiteral("bus")));
    if (!Configuration.ErrorText.isEmpty())
        return false;
    // A desktop's own file manager must not answer in place of the test's.
    Bus.start(Daemon, Configuration.Arguments + QStringList{QStringLiteral("--print-address=1")});
    // --print-address=1 makes the daemon write its address to standard output, which is read here
    // as the first line.
    if (!Bus.waitForStarted(5000) || !Bus.waitForReadyRead(5000))
        return false;
    const QByteArray Address = Bus.readLine().trimmed();
    if (Address.isEmpty())
        return false;
    // The session connection is made on first use, so it finds this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address);
    return QDBusConnection::sessionBus().isConnected();
}

// With false, OpenInFinder reveals the item through org.freedesktop.FileManager1.ShowItems, taking
// a list of URIs and a startup id; the item arrives as a percent-encoded file URL.
void TestSystemTools::OpenInFinderRevealsThroughTheFileManager() {
    DROVANA_REQUIRE(StartSessionBus(),
                    "dbus-daemon and /usr/bin/python3 are needed for a private session bus");
    const QString Log = Temp.filePath(QStringLiteral("filemanager.log"));
    Mock.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                QStringLiteral("-l"), Log, QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1")});
    QVERIFY(Mock.waitForStarted(5000));
    // Registration on the bus can lag behind the process start, so this waits up to ten seconds
    // for the name to appear.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("org.freedesktop.FileManager1")),
                             10000);
    QDBusMessage AddMethod = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
    // Adds ShowItems to the mock with input signature "ass", no output and empty code, so calls to
    // it are answered and recorded in the mock's log.
    AddMethod << QStringLiteral("org.freedesktop.FileManager1") << QStringLiteral("ShowItems")
              << QStringLiteral("ass") << QString() << QString();
    QCOMPARE(QDBusConnection::sessionBus().call(AddMethod).type(), QDBusMessage::ReplyMessage);

    OpenInFinder(QStringLiteral("/mnt/my share"), false);
    QTRY_VERIFY(ReadFile(Log).contains("ShowItems"));
    QVERIFY2(ReadFile(Log).contains("file:///mnt/my%20share"), ReadFile(Log).constData());
    // Gives a wrongly made fallback call to the opener time to write before the log is checked for
    // absence.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(OpenLog()));

    // Stopping the mock frees the FileManager1 name for RevealWithoutFileManagerOpensTheParent.
    Mock.terminate();
    QVERIFY(Mock.waitForFinished(5000));
}

void TestSystemTools::RevealWithoutFileManagerOpensTheParent() {
    DROVANA_REQUIRE(StartSessionBus(), "dbus-daemon is needed for a private session bus");
    // Waits until no file manager is registered, because the mock from the previous test may still
    // be leaving the bus.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1")));
    OpenInFinder(QStringLiteral("/mnt/share/folder"), false);
    // With no file manager to reveal through, the opener receives the parent folder instead of the
    // item.
    QTRY_COMPARE(ReadFile(OpenLog()), QByteArray("1:/mnt/share\n"));
}

QTEST_GUILESS_MAIN(TestSystemTools)
#include "test_systemtools.moc"
