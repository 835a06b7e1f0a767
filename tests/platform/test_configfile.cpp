// Settings files are read the way ssh reads its configuration: only a regular file of this user or
// of root that neither its group nor other users may write, in folders of this user or of root
// that neither their group nor other users may change (unless sticky); links and second names only
// where allowed, and links only to such a file. Reads never block on a pipe and never run past
// their bound.
#include "configfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Other users than the test's (the tests run as root); no account needs to exist for them.
constexpr uid_t OtherUser = 4242;
// A second user besides the test's own. The child process in RootsFilesAreTrusted runs as
// OtherUser, so a file of ThirdUser belongs to someone other than both the checker and root, and
// its uid 4343 shows up in the expected reason.
constexpr uid_t ThirdUser = 4343;

// Truncates and writes the file, and ends the whole run with qFatal if it cannot be opened or
// fully written. The mode is set by chmod after the file is closed, so the umask has no effect and
// an existing file's mode is replaced too.
void Write(const QString& Name, const QByteArray& Data, mode_t Mode = 0600) {
    QFile File(Name);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Data) != Data.size())
        qFatal("cannot write %s", qPrintable(Name));
    File.close();
    ::chmod(QFile::encodeName(Name).constData(), Mode);
}

// Encodes a name the way the file system expects, for the POSIX calls below.
QByteArray Path(const QString& Name) {
    return QFile::encodeName(Name);
}

} // namespace

class TestConfigFile : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init before every test function and every data row. Replacing Dir removes the
    // previous tree, so no row sees another row's files or modes.
    void init() {
        Dir = std::make_unique<QTemporaryDir>();
        Folder = Dir->path() + QStringLiteral("/settings");
        QVERIFY(QDir().mkpath(Folder));
        // mkpath's mode depends on the umask. Forcing 0700 gives every row an owner-only folder,
        // which the rows then loosen as they need.
        QCOMPARE(::chmod(Path(Folder).constData(), 0700), 0);
        File = Folder + QStringLiteral("/prefs.ini");
        Target = Dir->path() + QStringLiteral("/elsewhere/real.ini");
        QVERIFY(QDir().mkpath(Dir->path() + QStringLiteral("/elsewhere")));
    }

    // Setup names a scenario that CheckedBeforeUse builds. FollowLinks picks the link rule. State
    // is the expected state as an int. Reason is a piece the reason must contain; an empty one
    // matches any reason, because QString::contains of an empty string is true.
    void CheckedBeforeUse_data() {
        QTest::addColumn<QString>("Setup");
        QTest::addColumn<bool>("FollowLinks");
        QTest::addColumn<int>("State");
        QTest::addColumn<QString>("Reason");
        const int Missing = TConfigFile::Missing;
        const int Usable = TConfigFile::Usable;
        const int Refused = TConfigFile::Refused;
        QTest::newRow("missing") << "missing" << false << Missing << QString();
        // A missing file is refused in a folder that others may change, since someone else could
        // create the file there. In a sticky folder, as in the next rows, only its owner could
        // remove or replace names, so the file is simply Missing.
        QTest::newRow("missing, in a folder all may change")
            << "missing, open folder" << false << Refused << "which other users may change";
        QTest::newRow("missing, in a folder its group may change")
            << "missing, group folder" << false << Refused << "which other users may change";
        QTest::newRow("missing, in a sticky folder all may write")
            << "missing, sticky folder" << false << Missing << QString();
        QTest::newRow("own file") << "own" << false << Usable << QString();
        QTest::newRow("own file, readable by all") << "own, readable" << false << Usable << QString();
        QTest::newRow("writable by all")
            << "writable by all" << false << Refused << "may be written by other users";
        QTest::newRow("writable by its group")
            << "writable by group" << false << Refused << "may be written by other users";
        QTest::newRow("another user's") << "other owner" << false << Refused << "belongs to another user";
        QTest::newRow("in a folder all may change")
            << "own, open folder" << false << Refused << "which other users may change";
        QTest::newRow("in a folder its group may change")
            << "own, group folder" << false << Refused << "which other users may change";
        QTest::newRow("in a sticky folder its group may write")
            << "own, sticky group folder" << false << Usable << QString();
        // The reason names the folder by its last part, /settings, and gives the owner's uid: 4242
        // is OtherUser.
        QTest::newRow("in a folder of another user") << "own, other owner's folder" << false << Refused
                                                     << "/settings, which belongs to another user (uid 4242)";
        // The same second name is refused under TLinkRule::Refuse but accepted under
        // FollowToOwnFile.
        QTest::newRow("hard link, where no link is followed")
            << "hard link" << false << Refused << "has more than one name (a hard link)";
        QTest::newRow("hard link, where links are followed") << "hard link" << true << Usable << QString();
        // A pipe or folder at the name is refused even where links are followed, so the type check
        // does not depend on the link rule.
        QTest::newRow("named pipe") << "fifo" << true << Refused << "is a named pipe";
        QTest::newRow("folder") << "folder" << true << Refused << "is a folder";
        QTest::newRow("link, where none is followed")
            << "link to own" << false << Refused << "is a symbolic link";
        QTest::newRow("link to an own file") << "link to own" << true << Usable << QString();
        QTest::newRow("link to nothing") << "dangling link" << true << Refused << "which does not exist";
        QTest::newRow("link to a device") << "link to /dev/zero" << true << Refused << "which is a device";
        QTest::newRow("link to another user's file")
            << "link to other owner" << true << Refused << "which belongs to another user";
    }
    // Builds the named scenario step by step. Folder modes and ownership come first, then the
    // file, hard link, pipe, folder or symbolic link at File, and finally one CheckConfigFile call
    // whose reason, state, brief text and path are compared.
    void CheckedBeforeUse() {
        QFETCH(QString, Setup);
        QFETCH(bool, FollowLinks);
        QFETCH(int, State);
        QFETCH(QString, Reason);
        if (Setup.contains(QLatin1String("other owner")))
            DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("root, to give a file to another user"));
        // A symbolic link at the name.
        const bool Linked = Setup.contains(QLatin1String("link")) && Setup != QLatin1String("hard link");
        if (Setup == QLatin1String("missing, open folder") || Setup == QLatin1String("own, open folder"))
            QCOMPARE(::chmod(Path(Folder).constData(), 0777), 0);
        if (Setup == QLatin1String("missing, sticky folder"))
            QCOMPARE(::chmod(Path(Folder).constData(), 01777), 0);
        if (Setup.endsWith(QLatin1String(", group folder")))
            QCOMPARE(::chmod(Path(Folder).constData(), 0770), 0);
        if (Setup == QLatin1String("own, sticky group folder"))
            QCOMPARE(::chmod(Path(Folder).constData(), 01770), 0);
        // Matches all six "own…" setups. Only "own, readable" gets 0644; "other owner" does not
        // start with "own" and is written further down.
        if (Setup.startsWith(QLatin1String("own")))
            Write(File, "[A]\n", Setup.contains(QLatin1String("readable")) ? 0644 : 0600);
        if (Setup == QLatin1String("writable by all"))
            Write(File, "[A]\n", 0666);
        if (Setup == QLatin1String("writable by group"))
            Write(File, "[A]\n", 0660);
        if (Setup == QLatin1String("own, other owner's folder"))
            QCOMPARE(::chown(Path(Folder).constData(), OtherUser, OtherUser), 0);
        // Target is written first and File becomes its second name, so the file has two names.
        if (Setup == QLatin1String("hard link")) {
            Write(Target, "[A]\n");
            QCOMPARE(::link(Path(Target).constData(), Path(File).constData()), 0);
        }
        if (Setup == QLatin1String("other owner")) {
            Write(File, "[A]\n");
            QCOMPARE(::chown(Path(File).constData(), OtherUser, OtherUser), 0);
        }
        if (Setup == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(Path(File).constData(), 0600), 0);
        if (Setup == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(File));
        // Every symbolic link points at Target except in the /dev/zero row.
        const QString LinkTarget =
            Setup == QLatin1String("link to /dev/zero") ? QStringLiteral("/dev/zero") : Target;
        if (Linked) {
            // For the dangling link, Target is never written, so the link points at nothing. For
            // /dev/zero, Target is not needed.
            if (Setup != QLatin1String("dangling link") && LinkTarget == Target)
                Write(Target, "[A]\n");
            if (Setup == QLatin1String("link to other owner"))
                QCOMPARE(::chown(Path(Target).constData(), OtherUser, OtherUser), 0);
            QCOMPARE(::symlink(Path(LinkTarget).constData(), Path(File).constData()), 0);
        }

        const TConfigFile Checked =
            CheckConfigFile(File, FollowLinks ? TLinkRule::FollowToOwnFile : TLinkRule::Refuse);
        QVERIFY2(Checked.Reason.contains(Reason), qPrintable(Checked.Reason));
        // The state is compared as an int to match the column type.
        QCOMPARE(int(Checked.State), State);
        // A notification names no other file or folder.
        QVERIFY2(!Checked.Brief.contains(Dir->path()), qPrintable(Checked.Brief));
        // A usable file reached through a symbolic link reports the target's canonical path, with
        // every link resolved, including any in the temporary folder's own path. Otherwise the
        // name is reported as given.
        if (State == TConfigFile::Usable)
            QCOMPARE(Checked.Path, Linked ? QFileInfo(Target).canonicalFilePath() : File);
    }

    // Files and folders of root are trusted like the user's own, as ssh trusts them; another
    // user's are not. Checked as a user who is not root, in a child process.
    void RootsFilesAreTrusted() {
        // Root is needed to switch to another user in the child.
        DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("root, to act as another user"));
        // Both folders become 0755 and stay owned by root, so the child running as OtherUser can
        // reach the files while neither folder is writable by that user.
        for (const QString& Name : {Dir->path(), Folder})
            QCOMPARE(::chmod(Path(Name).constData(), 0755), 0);
        const QString OfRoot = Folder + QStringLiteral("/root.ini");
        const QString OfThird = Folder + QStringLiteral("/third.ini");
        Write(OfRoot, "[A]\n", 0644);
        Write(OfThird, "[A]\n", 0644);
        QCOMPARE(::chown(Path(OfThird).constData(), ThirdUser, ThirdUser), 0);
        // The identity switch happens in a forked child so that the test process keeps root. The
        // child's exit code carries the result back.
        const pid_t Child = ::fork();
        QVERIFY(Child >= 0);
        if (Child == 0) {
            // The group is switched first, because once the effective user is no longer root,
            // setegid would not be allowed. Exit code 10 means the switch failed.
            if (::setegid(OtherUser) != 0 || ::seteuid(OtherUser) != 0)
                ::_exit(10);
            const TConfigFile Root = CheckConfigFile(OfRoot, TLinkRule::Refuse);
            // Exit code 11 means root's file was not usable, 12 means the third user's file was
            // not refused, 13 means its reason lacked uid 4343, and 0 means all held. _exit skips
            // the teardown inherited from the parent.
            const TConfigFile Third = CheckConfigFile(OfThird, TLinkRule::Refuse);
            ::_exit(Root.State != TConfigFile::Usable                                  ? 11
                    : Third.State != TConfigFile::Refused                              ? 12
                    : !Third.Reason.contains(QLatin1String("another user (uid 4343)")) ? 13
                                                                                       : 0);
        }
        int Status = 0;
        QCOMPARE(::waitpid(Child, &Status, 0), Child);
        QVERIFY(WIFEXITED(Status));
        QCOMPARE(WEXITSTATUS(Status), 0);
    }

    // What is read comes from the descriptor that was checked, without blocking and within its
    // bound.
    void ReadFromTheCheckedDescriptor() {
        // A named pipe without a writer: an open that blocked would never return.
        QCOMPARE(::mkfifo(Path(File).constData(), 0600), 0);
        // The first flag refuses a symbolic link at the name, as the link case below shows. With
        // no writer on the pipe, a blocking open would hang the test here instead of returning
        // NotRegular.
        TFileRead Read = ReadRegularFile(File, 1000, TReadRules{true, false});
        QCOMPARE(Read.Result, TFileRead::NotRegular);
        QCOMPARE(Read.Reason, QStringLiteral("is a named pipe"));
        // A device that never ends.
        Read = ReadRegularFile(QStringLiteral("/dev/zero"), 1000, TReadRules{false, false});
        QCOMPARE(Read.Result, TFileRead::NotRegular);
        QVERIFY(Read.Data.isEmpty());
        // A link where none is followed.
        QVERIFY(QFile::remove(File));
        Write(Target, "[A]\nk=v\n");
        QCOMPARE(::symlink(Path(Target).constData(), Path(File).constData()), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, false}).Result, TFileRead::NotRegular);
        Read = ReadRegularFile(File, 1000, TReadRules{false, false});
        QCOMPARE(Read.Result, TFileRead::Read);
        QCOMPARE(Read.Data, QByteArray("[A]\nk=v\n"));
        // The eight bytes are "[A]\n" and "k=v\n", four each.
        QCOMPARE(Read.Size, 8);
        // A file at its bound is read; one byte more is not, nor a huge sparse one.
        QVERIFY(QFile::remove(File));
        // The bound is inclusive: exactly 1000 bytes are read, and 1001 give TooLarge.
        Write(File, QByteArray(1000, 'x'));
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{}).Data.size(), 1000);
        Write(File, QByteArray(1001, 'x'));
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{}).Result, TFileRead::TooLarge);
        // qint64(4) keeps the product, 4294967296, out of int overflow. The resize makes a sparse
        // file, which must be refused by its size, leaving Data empty.
        QVERIFY(QFile::resize(File, qint64(4) * 1024 * 1024 * 1024));
        Read = ReadRegularFile(File, MaxSettingsFileSize, TReadRules{});
        QCOMPARE(Read.Result, TFileRead::TooLarge);
        QVERIFY(Read.Data.isEmpty());
        // A name that does not exist is reported as Missing rather than as a failed read.
        QCOMPARE(ReadRegularFile(Folder + QStringLiteral("/none"), 1000, TReadRules{}).Result,
                 TFileRead::Missing);
    }

    // The second flag limits reads to files the reader owns. A file of OtherUser is read without
    // it and Untrusted with it, and so is an own file that its group or other users may write
    // (0660 or 0666). Root is needed for the chown.
    void ReadOnlyOwnFilesWhenAsked() {
        DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("root, to give a file to another user"));
        Write(File, "[A]\n");
        QCOMPARE(::chown(Path(File).constData(), OtherUser, OtherUser), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, false}).Result, TFileRead::Read);
        const TFileRead Read = ReadRegularFile(File, 1000, TReadRules{true, true});
        QCOMPARE(Read.Result, TFileRead::Untrusted);
        QVERIFY(Read.Data.isEmpty());
        // The file goes back to the test's own ids, so only the mode decides the next two results.
        QCOMPARE(::chown(Path(File).constData(), ::geteuid(), ::getegid()), 0);
        QCOMPARE(::chmod(Path(File).constData(), 0666), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, true}).Result, TFileRead::Untrusted);
        QCOMPARE(::chmod(Path(File).constData(), 0660), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, true}).Result, TFileRead::Untrusted);
    }

    // A second name of a file is refused on the descriptor too, where the rules ask it.
    void ReadOnlyFilesOfOneNameWhenAsked() {
        // With two names on the file, two flags still read it, and adding the third flag refuses
        // it with the hard-link reason.
        Write(Target, "[A]\n");
        QCOMPARE(::link(Path(Target).constData(), Path(File).constData()), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, true}).Result, TFileRead::Read);
        const TFileRead Read = ReadRegularFile(File, 1000, TReadRules{true, true, true});
        QCOMPARE(Read.Result, TFileRead::NotRegular);
        QCOMPARE(Read.Reason, QStringLiteral("has more than one name (a hard link)"));
        QVERIFY(Read.Data.isEmpty());
        // The rules derived from a check ask for a single name only under TLinkRule::Refuse,
        // matching the hard-link rows of CheckedBeforeUse.
        QCOMPARE(ReadRulesFor(CheckConfigFile(Target, TLinkRule::Refuse)).SingleName, true);
        QCOMPARE(ReadRulesFor(CheckConfigFile(Target, TLinkRule::FollowToOwnFile)).SingleName, false);
    }

private:
    // Held by pointer so that init can replace it before each test.
    std::unique_ptr<QTemporaryDir> Dir;
    QString Folder;
    QString File;
    QString Target;
};

// Runs the tests with only a core application, no GUI.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_configfile.moc"
