// Settings files are read the way ssh reads its configuration: only a regular file of this user
// that not every user may write, in folders that not every user may change; links only where
// allowed, and only to such a file. Reads never block on a pipe and never run past their bound.
#include "configfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another user than the test's (the tests run as root); no account needs to exist for it.
constexpr uid_t OtherUser = 4242;

void Write(const QString& Name, const QByteArray& Data, mode_t Mode = 0600) {
    QFile File(Name);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Data) != Data.size())
        qFatal("cannot write %s", qPrintable(Name));
    File.close();
    ::chmod(QFile::encodeName(Name).constData(), Mode);
}

QByteArray Path(const QString& Name) {
    return QFile::encodeName(Name);
}

} // namespace

class TestConfigFile : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Dir = std::make_unique<QTemporaryDir>();
        Folder = Dir->path() + QStringLiteral("/settings");
        QVERIFY(QDir().mkpath(Folder));
        QCOMPARE(::chmod(Path(Folder).constData(), 0700), 0);
        File = Folder + QStringLiteral("/prefs.ini");
        Target = Dir->path() + QStringLiteral("/elsewhere/real.ini");
        QVERIFY(QDir().mkpath(Dir->path() + QStringLiteral("/elsewhere")));
    }

    void CheckedBeforeUse_data() {
        QTest::addColumn<QString>("Setup");
        QTest::addColumn<bool>("FollowLinks");
        QTest::addColumn<int>("State");
        QTest::addColumn<QString>("Reason");
        const int Missing = TConfigFile::Missing;
        const int Usable = TConfigFile::Usable;
        const int Refused = TConfigFile::Refused;
        QTest::newRow("missing") << "missing" << false << Missing << QString();
        QTest::newRow("missing, in a folder all may change")
            << "missing, open folder" << false << Refused << "which every user may change";
        QTest::newRow("missing, in a sticky folder all may write")
            << "missing, sticky folder" << false << Missing << QString();
        QTest::newRow("own file") << "own" << false << Usable << QString();
        QTest::newRow("own file, readable by all") << "own, readable" << false << Usable << QString();
        QTest::newRow("writable by all")
            << "writable by all" << false << Refused << "may be written by every user";
        QTest::newRow("another user's") << "other owner" << false << Refused << "belongs to another user";
        QTest::newRow("in a folder all may change")
            << "own, open folder" << false << Refused << "which every user may change";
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
    void CheckedBeforeUse() {
        QFETCH(QString, Setup);
        QFETCH(bool, FollowLinks);
        QFETCH(int, State);
        QFETCH(QString, Reason);
        if (Setup.contains(QLatin1String("other owner")))
            DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("root, to give a file to another user"));
        if (Setup == QLatin1String("missing, open folder") || Setup == QLatin1String("own, open folder"))
            QCOMPARE(::chmod(Path(Folder).constData(), 0777), 0);
        if (Setup == QLatin1String("missing, sticky folder"))
            QCOMPARE(::chmod(Path(Folder).constData(), 01777), 0);
        if (Setup.startsWith(QLatin1String("own")))
            Write(File, "[A]\n", Setup.contains(QLatin1String("readable")) ? 0644 : 0600);
        if (Setup == QLatin1String("writable by all"))
            Write(File, "[A]\n", 0666);
        if (Setup == QLatin1String("other owner")) {
            Write(File, "[A]\n");
            QCOMPARE(::chown(Path(File).constData(), OtherUser, OtherUser), 0);
        }
        if (Setup == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(Path(File).constData(), 0600), 0);
        if (Setup == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(File));
        const QString LinkTarget =
            Setup == QLatin1String("link to /dev/zero") ? QStringLiteral("/dev/zero") : Target;
        if (Setup.contains(QLatin1String("link"))) {
            if (Setup != QLatin1String("dangling link") && LinkTarget == Target)
                Write(Target, "[A]\n");
            if (Setup == QLatin1String("link to other owner"))
                QCOMPARE(::chown(Path(Target).constData(), OtherUser, OtherUser), 0);
            QCOMPARE(::symlink(Path(LinkTarget).constData(), Path(File).constData()), 0);
        }

        const TConfigFile Checked =
            CheckConfigFile(File, FollowLinks ? TLinkRule::FollowToOwnFile : TLinkRule::Refuse);
        QVERIFY2(Checked.Reason.contains(Reason), qPrintable(Checked.Reason));
        QCOMPARE(int(Checked.State), State);
        if (State == TConfigFile::Usable)
            QCOMPARE(Checked.Path,
                     Setup.contains(QLatin1String("link")) ? QFileInfo(Target).canonicalFilePath() : File);
    }

    // What is read comes from the descriptor that was checked, without blocking and within its
    // bound.
    void ReadFromTheCheckedDescriptor() {
        // A named pipe without a writer: an open that blocked would never return.
        QCOMPARE(::mkfifo(Path(File).constData(), 0600), 0);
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
        QCOMPARE(Read.Size, 8);
        // A file at its bound is read; one byte more is not, nor a huge sparse one.
        QVERIFY(QFile::remove(File));
        Write(File, QByteArray(1000, 'x'));
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{}).Data.size(), 1000);
        Write(File, QByteArray(1001, 'x'));
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{}).Result, TFileRead::TooLarge);
        QVERIFY(QFile::resize(File, qint64(4) * 1024 * 1024 * 1024));
        Read = ReadRegularFile(File, MaxSettingsFileSize, TReadRules{});
        QCOMPARE(Read.Result, TFileRead::TooLarge);
        QVERIFY(Read.Data.isEmpty());
        QCOMPARE(ReadRegularFile(Folder + QStringLiteral("/none"), 1000, TReadRules{}).Result,
                 TFileRead::Missing);
    }

    void ReadOnlyOwnFilesWhenAsked() {
        DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("root, to give a file to another user"));
        Write(File, "[A]\n");
        QCOMPARE(::chown(Path(File).constData(), OtherUser, OtherUser), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, false}).Result, TFileRead::Read);
        const TFileRead Read = ReadRegularFile(File, 1000, TReadRules{true, true});
        QCOMPARE(Read.Result, TFileRead::Untrusted);
        QVERIFY(Read.Data.isEmpty());
        QCOMPARE(::chown(Path(File).constData(), ::geteuid(), ::getegid()), 0);
        QCOMPARE(::chmod(Path(File).constData(), 0666), 0);
        QCOMPARE(ReadRegularFile(File, 1000, TReadRules{true, true}).Result, TFileRead::Untrusted);
    }

private:
    std::unique_ptr<QTemporaryDir> Dir;
    QString Folder;
    QString File;
    QString Target;
};

QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_configfile.moc"
