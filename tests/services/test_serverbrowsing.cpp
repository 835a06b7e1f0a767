// What the share editor is offered from a server's listing, from real and hostile tool output, and
// how the listing tools are started (stand-ins that note their arguments and environment).
#include "loginshare.h"
#include "mounttools_browse.h"
#include "servicelog.h"
#include "sharelisting.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fixture that cannot be opened yields text no row expects, so the case fails instead of
// comparing an empty listing, which several rows expect to give "".
QByteArray Fixture(const QString& Name) {
    QFile File(TestSupport::FixturePath(QStringLiteral("browsing/") + Name));
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("missing fixture");
}

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<none>");
}

// A program that writes its arguments (one per line) and the variables smbclient and showmount
// read into Folder, and prints nothing.
QString WriteRecorder(const QTemporaryDir& Folder) {
    // The script finds this folder through dirname "$0", so args, PASSWD and USER land beside it
    // whatever the working directory.
    const QString Path = Folder.filePath(QStringLiteral("recorder"));
    QFile Script(Path);
    if (!Script.open(QIODevice::WriteOnly))
        return QString();
    // ${VAR-<unset>} writes <unset> only when the variable is absent, so a variable that is set
    // but empty gives an empty file instead. Each argument is followed by a newline, which
    // smbListingArguments matches by appending one after the join.
    Script.write("#!/bin/sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args\"\n"
                 "printf '%s' \"${PASSWD-<unset>}\" > \"$dir/PASSWD\"\n"
                 "printf '%s' \"${USER-<unset>}\" > \"$dir/USER\"\n");
    // The file needs owner execute permission because the listing code runs it directly as a
    // program.
    Script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return Path;
}

} // namespace

// Registers the type so the TNetworkShare column of refusedBeforeAnythingRuns_data can be added
// and fetched.
Q_DECLARE_METATYPE(TNetworkShare)

class TestServerBrowsing : public QObject {
    Q_OBJECT

    QTemporaryDir Folder;
    QString Recorder;
    QStringList LogLines;

private slots:
    void initTestCase() {
        QVERIFY(Folder.isValid());
        Recorder = WriteRecorder(Folder);
        QVERIFY(!Recorder.isEmpty());
        // Both listing tools are replaced by the recorder, so no real tool runs and every run
        // leaves its arguments and environment in Folder.
        SetSMBClientProgram(Recorder);
        SetShowmountProgram(Recorder);
        // The lambda captures this; cleanupTestCase clears it so the log function never refers to
        // a destroyed test object.
        SetLogFunction([this](const QString& Message, bool) { LogLines << Message; });
    }
    void init() {
        // Only args is removed, because its absence is what proves no program ran; PASSWD and USER
        // are rewritten by each run of the recorder.
        QFile::remove(Folder.filePath(QStringLiteral("args")));
        LogLines.clear();
    }
    void cleanupTestCase() { SetLogFunction(nullptr); }

    // Grepable is the type|name|comment listing, Table the plain listing, NeedsTable what
    // SMBListingNeedsTable must answer, and Paths the offered shares. Each share is "/name" plus a
    // newline, sorted without regard to case.
    void smbShares_data() {
        QTest::addColumn<QByteArray>("Grepable");
        QTest::addColumn<QByteArray>("Table");
        QTest::addColumn<bool>("NeedsTable");
        QTest::addColumn<QString>("Paths");
        QTest::newRow("disk shares only, sorted")
            << QByteArray("IPC|IPC$|IPC Service\nDisk|Public|\nDisk|Media|\n") << QByteArray() << false
            << "/Media\n/Public\n";
        QTest::newRow("blank inside a name")
            << QByteArray("Disk|My Files|\n") << QByteArray() << false << "/My Files\n";
        // The fixture's line with an extra bar-separated field is offered only when the table
        // confirms it. Without the table, /evil|name drops out while the other shares stay.
        QTest::newRow("real listing with its table")
            << Fixture("smbclient-grepable.txt") << Fixture("smbclient-plain.txt") << true
            << "/A very long share name\n/evil|name\n/private\n/public\n";
        QTest::newRow("real listing, table missing") << Fixture("smbclient-grepable.txt") << QByteArray()
                                                     << true << "/A very long share name\n/private\n";
        // Duplicates are not merged, and equal keys keep their input order: beta, Alpha, alpha,
        // Alpha come out as Alpha, alpha, Alpha, beta.
        QTest::newRow("case ignored, equal names kept")
            << QByteArray("Disk|beta|\nDisk|Alpha|\nDisk|alpha|\nDisk|Alpha|\n") << QByteArray() << false
            << "/Alpha\n/alpha\n/Alpha\n/beta\n";
        QTest::newRow("failed login")
            << QByteArray("session setup failed: NT_STATUS_LOGON_FAILURE\n") << QByteArray() << false << "";
        QTest::newRow("empty") << QByteArray() << QByteArray() << false << "";
        QTest::newRow("blanks and controls only") << QByteArray(" \t\r\n\n  ") << QByteArray() << false << "";
        // Blanks around the name are trimmed, and the comment field is never part of the offer.
        QTest::newRow("blanks around a name")
            << QByteArray("Disk|  padded  |c\n") << QByteArray() << false << "/padded\n";
        // In the table, names are padded to a fixed width before the type; "public|fake" is
        // followed by 5 blanks. This name is longer than 15 bytes, so only one blank follows it,
        // which holds only if padding is counted in bytes.
        QTest::newRow("name longer than 15 bytes, table padding in bytes")
            << QByteArray("Disk|Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
                          "code|x|\n")
            << QByteArray("\tCaf\xc3\xa9 \xc3\x9cn\xc3\xaf"
                          "code|x Disk      \n")
            << true
            << QString::fromUtf8("/Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
                                 "code|x\n");
        // The type must be exactly "Disk" at the start of the line. Lower case, a leading blank or
        // a blank before the bar each drop the line.
        QTest::newRow("other types") << QByteArray(
                                            "Printer|lp|\nIPC|IPC$|\nDevice|dev|\nPipe|p|\ndisk|lower|\n "
                                            "Disk|lead|\nDisk |trail|\n")
                                     << QByteArray() << false << "";
        // "Disk" counts only as the first field, not when it appears later in the line.
        QTest::newRow("disk type named inside another line")
            << QByteArray("IPC|Disk|forged|\nPrinter|x|Disk|forged|\n") << QByteArray() << false << "";
        // What would break or rearrange the list shows as U+FFFD, and the share is still offered.
        QTest::newRow("control characters") << QByteArray("Disk|a\x01"
                                                          "b|\nDisk|tab\tname|\nDisk|del\x7f|\n"
                                                          "Disk|cr|\r\nDisk|ok|\n")
                                            << QByteArray() << false
                                            << QString::fromUtf8("/a\xef\xbf\xbd"
                                                                 "b\n/cr\n/del\xef\xbf\xbd\n/ok\n"
                                                                 "/tab\xef\xbf\xbdname\n");
        QTest::newRow("unicode line breaks") << QByteArray("Disk|a\xe2\x80\xa8"
                                                           "b|\nDisk|c\xe2\x80\xa9"
                                                           "d|\nDisk|e\xc2\x85"
                                                           "f|\n")
                                             << QByteArray() << false
                                             << QString::fromUtf8("/a\xef\xbf\xbd"
                                                                  "b\n/c\xef\xbf\xbd"
                                                                  "d\n/e\xef\xbf\xbd"
                                                                  "f\n");
        QTest::newRow("direction overrides")
            << QByteArray("Disk|Photos\xe2\x80\xae"
                          "gpj.exe|\nDisk|\xe2\x81\xa6"
                          "isolated\xe2\x81\xa9|c\xe2\x80\x8f"
                          "omment\n")
            << QByteArray() << false
            << QString::fromUtf8("/Photos\xef\xbf\xbd"
                                 "gpj.exe\n/\xef\xbf\xbdisolated\xef\xbf\xbd\n");
        // A line with fewer than three fields, or an empty third field missing, offers nothing.
        QTest::newRow("too few fields")
            << QByteArray("Disk|name\nDisk|\nDisk\n") << QByteArray() << false << "";
        // A fourth field makes the cut between name and comment uncertain, so NeedsTable is true.
        // With no table, the line is not offered at all.
        QTest::newRow("pipe in a name, unconfirmed")
            << QByteArray("Disk|public|fake|\n") << QByteArray() << true << "";
        // A Disk table line named "public|fake" settles the cut: the name holds the bar and the
        // comment is empty.
        QTest::newRow("pipe in a name, table confirms")
            << QByteArray("Disk|public|fake|\n") << QByteArray("\tpublic|fake     Disk      \n") << true
            << "/public|fake\n";
        // The table shows the name "public" with "a|b" in the comment column, so the name ends at
        // the first bar.
        QTest::newRow("pipe in a comment, table confirms")
            << QByteArray("Disk|public|a|b\n") << QByteArray("\tpublic          Disk      a|b\n") << true
            << "/public\n";
        // Both possible cuts appear as Disk lines in the table, so neither can be chosen and
        // nothing is offered.
        QTest::newRow("two cuts both in the table")
            << QByteArray("Disk|a|b|c\n")
            << QByteArray("\ta               Disk      b|c\n\ta|b             Disk      c\n") << true << "";
        // The only table line with that name is of type IPC, so it confirms nothing.
        QTest::newRow("table line of another type")
            << QByteArray("Disk|a|b|\n") << QByteArray("\ta|b             IPC       \n") << true << "";
        // A name holding a slash or a backslash is not offered, even "/" alone.
        QTest::newRow("slashes in names")
            << QByteArray("Disk|a/b|\nDisk|..\\up|\nDisk|/|\n") << QByteArray() << false << "";
        // Empty names and names of blanks only are not offered.
        QTest::newRow("empty names") << QByteArray("Disk||\nDisk|   |c\n") << QByteArray() << false << "";
    }
    void smbShares() {
        QFETCH(QByteArray, Grepable);
        QFETCH(QByteArray, Table);
        QFETCH(bool, NeedsTable);
        QFETCH(QString, Paths);
        QCOMPARE(SMBListingNeedsTable(Grepable), NeedsTable);
        QCOMPARE(SMBSharesFromListing(Grepable, Table), Paths);
    }

    // Output is the showmount -e text. Paths uses the same newline-separated, case-insensitive
    // sorted form as the SMB listing.
    void nfsExports_data() {
        QTest::addColumn<QByteArray>("Output");
        QTest::addColumn<QString>("Paths");
        QTest::newRow("heading and client list") << QByteArray("Exports list on nas:\n/volume1/data     "
                                                               "192.168.1.0/24,10.0.0.2\n")
                                                 << "/volume1/data\n";
        // An inner blank stays part of the path, while the client column after it is dropped.
        QTest::newRow("real listing, blank inside the longest path")
            << Fixture("showmount-ganesha.txt") << "/a\n/export\n/volume1/my data\n";
        // "/my data" keeps its inner blank and "/longer/path" loses its client list, and sorting
        // puts /longer/path first.
        QTest::newRow("blank inside a shorter path")
            << QByteArray("Export list for nas:\n/my data  (everyone)\n"
                          "/longer/path x\n")
            << "/longer/path\n/my data\n";
        QTest::newRow("heading only") << QByteArray("Export list for nas:\n") << "";
        QTest::newRow("empty") << QByteArray() << "";
        // No heading is needed. A path with nothing after it is taken whole, and trailing blanks
        // are trimmed.
        QTest::newRow("path without clients") << QByteArray("/lonely\n/spaced   \n") << "/lonely\n/spaced\n";
        QTest::newRow("blanks before the first line")
            << QByteArray("\n  /first  (everyone)\n /second x\n") << "/first\n";
        // Sorting ignores case and keeps input order for ties: b, A, a give A, a, b.
        QTest::newRow("case ignored") << QByteArray("/b x\n/A x\n/a x\n") << "/A\n/a\n/b\n";
        // Lines that do not start with "/" are not exports, including a heading that contains
        // "/nas", "-e" and "~/x".
        QTest::newRow("not a path") << QByteArray("Export list for /nas:\nexport x\n-e x\n~/x y\n") << "";
        // The escape character and the tab inside paths become U+FFFD. The carriage return sits in
        // the client column and is dropped with it.
        QTest::newRow("control characters")
            << QByteArray("/cr x\r\n/ok (everyone)\n/esc\x1b[2J x\n/tab\tpath x\n")
            << QString::fromUtf8("/cr\n/esc\xef\xbf\xbd[2J\n/ok\n/tab\xef\xbf\xbdpath\n");
        QTest::newRow("unicode line break") << QByteArray("/a\xe2\x80\xa8/b x\n/c\xe2\x80\xae"
                                                          "d x\n")
                                            << QString::fromUtf8("/a\xef\xbf\xbd/b\n/c\xef\xbf\xbd"
                                                                 "d\n");
        // "/" alone is a valid export, unlike an SMB share name.
        QTest::newRow("root export") << QByteArray("/ (everyone)\n") << "/\n";
    }
    void nfsExports() {
        QFETCH(QByteArray, Output);
        QFETCH(QString, Paths);
        QCOMPARE(NFSExportsFromListing(Output), Paths);
    }

    // The password is in smbclient's environment and nowhere in its arguments, and the caller's
    // own login variables cannot change whom it logs in as.
    void smbListingArguments_data() {
        QTest::addColumn<int>("Port");
        QTest::addColumn<QString>("Domain");
        QTest::addColumn<QString>("Username");
        QTest::addColumn<QString>("Password");
        QTest::addColumn<bool>("Grepable");
        QTest::addColumn<QStringList>("Arguments");
        QTest::addColumn<QString>("PASSWD");
        // Port 4455 becomes --port= and the domain becomes --workgroup=, with -g first when
        // Grepable is true. The password, blanks and quotes included, reaches PASSWD unchanged and
        // never the arguments.
        QTest::newRow("login with domain and port")
            << 4455 << "WORKGROUP"
            << "bob"
            << "pa ss'word\"1" << true
            << QStringList{"-g", "-L", "//nas", "--port=4455", "--user=bob", "--workgroup=WORKGROUP"}
            << "pa ss'word\"1";
        // Port 0 and an empty domain add no option, and without Grepable there is no -g.
        QTest::newRow("table listing")
            << 0 << ""
            << "bob"
            << "secret" << false << QStringList{"-L", "//nas", "--user=bob"} << "secret";
        // An empty user gives --user= with --no-pass, and the given password is not passed on, so
        // PASSWD is absent. Port -1 adds no option.
        QTest::newRow("anonymous") << -1 << ""
                                   << ""
                                   << "ignored" << true
                                   << QStringList{"-g", "-L", "//nas", "--user=", "--no-pass"} << "<unset>";
        // A user with an empty password gets --no-pass, and PASSWD stays absent.
        QTest::newRow("user without password")
            << 0 << ""
            << "bob"
            << "" << true << QStringList{"-g", "-L", "//nas", "--user=bob", "--no-pass"} << "<unset>";
    }
    void smbListingArguments() {
        QFETCH(int, Port);
        QFETCH(QString, Domain);
        QFETCH(QString, Username);
        QFETCH(QString, Password);
        QFETCH(bool, Grepable);
        QFETCH(QStringList, Arguments);
        QFETCH(QString, PASSWD);
        const QByteArray CallerUser = qgetenv("USER");
        // These caller values must not reach the recorder. In every row USER is absent there, and
        // PASSWD holds only the login's password or nothing.
        qputenv("PASSWD", "from-the-caller");
        qputenv("USER", "caller%callerpassword");
        RunSMBShareListing(QStringLiteral("nas"), Port, TSMBLogin{Domain, Username, Password}, Grepable);
        qunsetenv("PASSWD");
        qputenv("USER", CallerUser);
        // The recorder ends each argument with a newline, so the join needs one appended.
        QCOMPARE(QString::fromUtf8(ReadFile(Folder.filePath("args"))), Arguments.join('\n') + '\n');
        QCOMPARE(QString::fromUtf8(ReadFile(Folder.filePath("PASSWD"))), PASSWD);
        QCOMPARE(ReadFile(Folder.filePath("USER")), QByteArray("<unset>"));
    }

    void nfsListingArguments() {
        // "--" ends option parsing, so a host beginning with "-" cannot be read as an option.
        RunNFSExportListing(QStringLiteral("nas.local"));
        QCOMPARE(ReadFile(Folder.filePath("args")), QByteArray("-e\n--\nnas.local\n"));
    }

    // Refused values stop before the reachability check, so no packet is sent here.
    void refusedBeforeAnythingRuns_data() {
        // NFSToo marks rows whose fault is in the server text; those rows also go through
        // ListNFSExports. The user and domain rows go through the SMB listing only.
        QTest::addColumn<TNetworkShare>("Share");
        QTest::addColumn<bool>("NFSToo");
        QTest::newRow("server as option") << LoginShare(stSMB, "-oProxy=x", 0, "bob", "hunter2") << true;
        QTest::newRow("control character in server") << LoginShare(stSMB, "nas\n-x", 0, "", "") << true;
        QTest::newRow("empty server") << LoginShare(stSMB, "", 0, "bob", "hunter2") << true;
        QTest::newRow("user as option") << LoginShare(stSMB, "nas", 0, "-N", "hunter2") << false;
        QTest::newRow("control character in user")
            << LoginShare(stSMB, "nas", 0, "bob\x7f", "hunter2") << false;
        QTest::newRow("domain as option") << LoginShare(stSMB, "nas", 0, "bob", "hunter2", "-W") << false;
        // "%" in the user name is refused.
        QTest::newRow("password marker in user")
            << LoginShare(stSMB, "nas", 0, "bob%other", "hunter2") << false;
    }
    void refusedBeforeAnythingRuns() {
        QFETCH(TNetworkShare, Share);
        QFETCH(bool, NFSToo);
        // A refused share yields an empty listing.
        QCOMPARE(ListSMBShares(Share), QString());
        if (NFSToo)
            QCOMPARE(ListNFSExports(Share), QString());
        // init removed args, so its absence shows the recorder never started.
        QVERIFY(!QFile::exists(Folder.filePath("args")));
        // A share with a URL must leave a log line, and no log line may contain the password.
        if (!Share.URL.isEmpty()) {
            QVERIFY(!LogLines.isEmpty());
            QVERIFY(!LogLines.join('\n').contains(QStringLiteral("hunter2")));
        }
    }
};

// Builds a main without a GUI that runs every private slot in turn, with initTestCase first and
// cleanupTestCase last.
QTEST_GUILESS_MAIN(TestServerBrowsing)
#include "test_serverbrowsing.moc"
