// A save killed at any moment leaves a complete preference file. A child process saves 500 shares
// over and over; the test kills it at random moments and at each step of writing the file, and
// reads what is left each time. What a killed save leaves behind goes at the next start.
// And what a sync client leaves of the file in a chosen folder loses no share through the starts
// and quits of the whole application that follow.
#include "atomicfile.h"
#include "driversupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "inifile.h"
#include "mainunit.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr int ShareCount = 500;
// The child's argument for "no pause inside a write".
constexpr int NoStep = -1;

class TSilentCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification&) override {}
};

// A child process's application, started as at login: the file is found and loaded.
struct TChildApplication {
    TChildApplication(int& argc, char** argv) : App(argc, argv) {
        SetNotificationCenter(&Center);
        SetStatusAreaProbe([] { return true; });
        CreateApplicationWindows();
    }
    QApplication App;
    TFakeHelper Helper;
    TSilentCenter Center;
};

// The child: fills the share list and saves until it is killed. With a step, every write pauses
// at that step and says so, so that the parent can kill it right there.
int SaveForever(int& argc, char** argv) {
    const int PauseAt = argc > 2 ? std::atoi(argv[2]) : NoStep;
    TChildApplication Child(argc, argv);
    // The same list every time, whatever an earlier child left in the file.
    fmMain->Shares.clear();
    for (int I = 0; I < ShareCount; ++I) {
        QString GUID;
        int Index = 0;
        AppendShare(fmMain->Shares, GUID, Index, I % 20 == 0);
        fmMain->Shares[Index].MenuName = QStringLiteral("Share number %1").arg(I);
        fmMain->Shares[Index].Password = QStringLiteral("secret %1").arg(I);
    }
    if (PauseAt != NoStep) {
        // The preference file itself, not its backup copy.
        SetAtomicWriteFaultForTesting([PauseAt](TAtomicWriteStep Step, const QString& FileName) {
            if (int(Step) == PauseAt && FileName.endsWith(QLatin1String("/Drovana.Preferences.ini"))) {
                std::printf("inside\n");
                std::fflush(stdout);
                QThread::msleep(500);
            }
            return false;
        });
    }
    for (long Round = 0;; ++Round) {
        fmMain->SavePreferences(true);
        fmMain->dbMenu_ClearLogClick();
        std::printf("saved %ld\n", Round);
        std::fflush(stdout);
    }
}

// A preference file of five shares, as a save while the chosen folder Folder is in use writes it
// there and into the local folder.
QByteArray FiveShares(const QString& Folder) {
    QByteArray Text =
        "[Location]\nPath=" + QFile::encodeName(Folder) + "\n\n[Info]\nFormatVersion=3\nShareCount=5\n";
    for (int I = 1; I <= 5; ++I)
        Text +=
            QStringLiteral(
                "\n[Share_%1]\nShareGUID={00000000-0000-0000-0000-00000000000%1}\nMenuName=Synced share %1\n")
                .arg(I)
                .toUtf8();
    return Text;
}

// The shares named in a file's text: "Synced share 1" ...
int SyncedSharesIn(const QByteArray& Text) {
    int Count = 0;
    for (int I = 1; I <= 5; ++I)
        Count += Text.contains(QByteArray("MenuName=Synced share " + QByteArray::number(I) + "\n"));
    return Count;
}

// The child of a start that only loads: the application starts, finds and loads the file, and ends.
int LoadOnce(int& argc, char** argv) {
    TChildApplication Child(argc, argv);
    const int Loaded = int(fmMain->Shares.size());
    DestroyApplicationWindows();
    std::printf("loaded %d\n", Loaded);
    return Loaded == ShareCount ? 0 : 1;
}

} // namespace

class TestPrefSafety : public QObject {
    Q_OBJECT

private slots:
    void init() {
        ConfigHome = std::make_unique<QTemporaryDir>();
        // A complete file to start from.
        RunAndKill(NoStep, "saved");
        VerifyComplete();
        // What that kill interrupted is not what a test below looks for.
        for (const QString& Leftover : TemporaryFiles())
            QFile::remove(Folder() + Leftover);
    }

    void KilledInsideAWrite_data() {
        QTest::addColumn<int>("Step");
        QTest::addColumn<bool>("LeavesTemporaryFile");
        QTest::newRow("making the temporary file") << int(TAtomicWriteStep::Create) << false;
        QTest::newRow("writing it") << int(TAtomicWriteStep::Write) << true;
        QTest::newRow("flushing it") << int(TAtomicWriteStep::Sync) << true;
        QTest::newRow("renaming it") << int(TAtomicWriteStep::Rename) << true;
    }
    void KilledInsideAWrite() {
        QFETCH(int, Step);
        QFETCH(bool, LeavesTemporaryFile);
        RunAndKill(Step, "inside");
        VerifyComplete();
        // The kill did land in the middle of a save.
        QCOMPARE(!TemporaryFiles().isEmpty(), LeavesTemporaryFile);
        // The next start removes what it left, and loads every share.
        QProcess Loader;
        Loader.setProcessEnvironment(ChildEnvironment());
        Loader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load-once")});
        QVERIFY(Loader.waitForFinished(60000));
        QCOMPARE(Loader.exitCode(), 0);
        QCOMPARE(TemporaryFiles(), QStringList());
        VerifyComplete();
    }

    void KilledAtRandomMoments() {
        for (int Kill = 0; Kill < 8; ++Kill) {
            RunAndKill(NoStep, "saved", int(QRandomGenerator::global()->bounded(1, 40)));
            VerifyComplete();
        }
    }

    void SyncedFileThatCannotBeRead_data() {
        QTest::addColumn<QString>("Kind");
        QTest::newRow("empty") << "empty";
        QTest::newRow("half downloaded") << "half";
        QTest::newRow("named pipe") << "pipe";
    }

    // The preferences are in a chosen (synced) folder, with the local copy holding five shares. The
    // sync client leaves the file there empty, half written or as a pipe; the user starts Drovana
    // and quits it twice (its window open, so that quitting saves). The shares are loaded from the
    // local copy, the user is told, and no save takes them from the disk.
    void SyncedFileThatCannotBeRead() {
        QFETCH(QString, Kind);
        TFakeHelper Helper;
        DriverTest::THome Home;
        const QString Local = Home.Config.path() + QStringLiteral("/Drovana/");
        const QString Chosen = Home.Config.path() + QStringLiteral("/sync/");
        const QString Name = QStringLiteral("Drovana.Preferences.ini");
        QVERIFY(QDir().mkpath(Chosen));
        QVERIFY(QDir().mkpath(Local));
        const QByteArray Saved = FiveShares(Chosen);
        QVERIFY(TestSupport::WriteFile(Local + Name, Saved));
        if (Kind == QLatin1String("pipe"))
            QCOMPARE(mkfifo(QFile::encodeName(Chosen + Name).constData(), 0600), 0);
        else
            QVERIFY(TestSupport::WriteFile(Chosen + Name,
                                           Kind == QLatin1String("half") ? Saved.left(120) : QByteArray()));

        for (int Run = 1; Run <= 2; ++Run) {
            DriverTest::TRun App;
            QVERIFY(App.Start(Home.Environment(), {QStringLiteral("button")}));
            QVERIFY2(App.Finish(), "the application did not end after Quit");
            QCOMPARE(App.Process.exitCode(), 0);
            QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Saving Preferences (Terminating App)")),
                     qPrintable(App.Errors));
            // The start said which file it used.
            if (Run == 1)
                QVERIFY2(App.Errors.contains(
                             Kind == QLatin1String("pipe")
                                 ? QStringLiteral("DROVANA: Preferences not read: ") + Chosen + Name
                                 : QStringLiteral("DROVANA: Preferences read from the local copy ") + Local +
                                       Name),
                         qPrintable(App.Errors));
            // Every share is in the local copy and, unless the chosen file may not be written, in
            // the chosen folder too.
            QCOMPARE(SyncedSharesIn(TestSupport::ReadFile(Local + Name)), 5);
            if (Kind != QLatin1String("pipe"))
                QCOMPARE(SyncedSharesIn(TestSupport::ReadFile(Chosen + Name)), 5);
        }
        if (Kind == QLatin1String("pipe")) {
            struct stat Info {};
            QCOMPARE(lstat(QFile::encodeName(Chosen + Name).constData(), &Info), 0);
            QVERIFY(S_ISFIFO(Info.st_mode));
            return;
        }
        // What the sync client left is kept as found, once.
        const QStringList Kept =
            QDir(Chosen).entryList({Name + QStringLiteral(".unread-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(Kept.size(), 1);
        QCOMPARE(TestSupport::ReadFile(Chosen + Kept[0]),
                 Kind == QLatin1String("half") ? Saved.left(120) : QByteArray());
    }

private:
    QString Folder() const { return ConfigHome->path() + QStringLiteral("/Drovana/"); }

    QStringList TemporaryFiles() const {
        return QDir(Folder()).entryList({QStringLiteral(".Drovana.Preferences.ini.*")},
                                        QDir::Files | QDir::Hidden);
    }

    // Starts a child, waits for its first line that starts with Signal, waits DelayMs more and
    // kills it.
    void RunAndKill(int Step, const char* Signal, int DelayMs = 0) {
        QProcess Saver;
        Saver.setProcessEnvironment(ChildEnvironment());
        Saver.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--save-forever"), QString::number(Step)});
        QVERIFY(Saver.waitForStarted(5000));
        bool Seen = false;
        while (!Seen && Saver.waitForReadyRead(30000))
            while (!Seen && Saver.canReadLine())
                Seen = Saver.readLine().startsWith(Signal);
        QVERIFY2(Seen, Signal);
        if (DelayMs > 0)
            QTest::qSleep(DelayMs);
        Saver.kill();
        QVERIFY(Saver.waitForFinished(5000));
    }

    QProcessEnvironment ChildEnvironment() const {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome->path());
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return Environment;
    }

    void VerifyComplete() {
        QFile Saved(Folder() + QStringLiteral("Drovana.Preferences.ini"));
        QVERIFY(Saved.open(QIODevice::ReadOnly));
        const QByteArray Text = Saved.readAll();
        QVERIFY2(Text.endsWith("\nPingFirst=0\n"), Text.right(200).constData());
        TIniFile Ini;
        Ini.SetText(Text);
        QCOMPARE(Ini.ReadInteger(QStringLiteral("Info"), QStringLiteral("ShareCount"), -1), ShareCount);
        QCOMPARE(Ini.ReadString(QStringLiteral("Share_500"), QStringLiteral("MenuName"), QString()),
                 QStringLiteral("Share number 499"));
    }

    std::unique_ptr<QTemporaryDir> ConfigHome;
};

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--save-forever") == 0)
        return SaveForever(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--load-once") == 0)
        return LoadOnce(argc, argv);
    QApplication App(argc, argv);
    TestPrefSafety Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_prefsafety.moc"
