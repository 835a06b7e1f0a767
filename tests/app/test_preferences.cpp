// The preference file through the main window: its format byte for byte, the reading rules, the
// enciphered values, the folder it is found in (old layout, custom folder), backup and restore.
#include "apptestsupport.h"
#include "atomicfile.h"
#include "configfile.h"
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "fakehelper.h"
#include "inifile.h"
#include "mainunit.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "pwdDialogUnit.h"
#include "statusarea.h"
#include "systemtools.h"
#include "testsupport.h"
#include "usernotifications.h"
#include "vrx_ModalSheetDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AppTest;

namespace {

const QString PrefsName = QStringLiteral("Drovana.Preferences.ini");
const QByteArray TestKey("TestKey1");

class TQuietCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification& Notification) override { Delivered.append(Notification); }
    QList<TNotification> Delivered;
};

QByteArray ReadBytes(const QString& Name) {
    QFile File(Name);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

void WriteBytes(const QString& Name, const QByteArray& Data) {
    QDir().mkpath(QFileInfo(Name).absolutePath());
    QFile File(Name);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(Name));
    File.write(Data);
}

QByteArray Golden(const QString& Name, const QString& PrefsPath) {
    QByteArray Text =
        ReadBytes(QStringLiteral("%1/tests/fixtures/preferences/%2")
                      .arg(qEnvironmentVariable("DROVANA_SOURCE_DIR", QStringLiteral(".")), Name));
    Text.replace("@PREFSPATH@", PrefsPath.toUtf8());
    return Text;
}

void SetModified(const QString& Name, const QDateTime& Time) {
    QFile File(Name);
    if (!File.open(QIODevice::ReadWrite) || !File.setFileTime(Time, QFileDevice::FileModificationTime))
        qFatal("cannot set the time of %s", qPrintable(Name));
}

// The permission bits of a file.
int ModeOf(const QString& Name) {
    struct stat Info {};
    return stat(QFile::encodeName(Name).constData(), &Info) == 0 ? int(Info.st_mode & 07777) : -1;
}

// Another user than the test's (the tests run as root); no account needs to exist for it.
constexpr uid_t OtherUser = 4242;

void GiveToOtherUser(const QString& Name) {
    if (chown(QFile::encodeName(Name).constData(), OtherUser, OtherUser) != 0)
        qFatal("cannot give %s to another user", qPrintable(Name));
}

void SetMode(const QString& Name, mode_t Mode) {
    if (chmod(QFile::encodeName(Name).constData(), Mode) != 0)
        qFatal("cannot change the mode of %s", qPrintable(Name));
}

void MakeLink(const QString& Target, const QString& Name) {
    QDir().mkpath(QFileInfo(Name).absolutePath());
    if (symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Name).constData()) != 0)
        qFatal("cannot link %s", qPrintable(Name));
}

// Where a link at Name points, as written in it; empty when Name is no link.
QString LinkAt(const QString& Name) {
    struct stat Info {};
    if (lstat(QFile::encodeName(Name).constData(), &Info) != 0 || !S_ISLNK(Info.st_mode))
        return QString();
    return QFileInfo(Name).symLinkTarget();
}

// Every file below Folder whose content holds Text.
QStringList FilesHolding(const QString& Folder, const QByteArray& Text) {
    QStringList Found;
    const QFileInfoList Entries =
        QDir(Folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& Entry : Entries) {
        if (Entry.isSymLink() || !Entry.isFile())
            continue;
        QFile File(Entry.filePath());
        if (File.open(QIODevice::ReadOnly) && File.readAll().contains(Text))
            Found.append(Entry.fileName());
    }
    return Found;
}

// Opens the named pipe Name for writing as soon as someone opens it for reading, so that a reader
// that blocks in its open comes free (and a test fails instead of hanging).
class TPipeWriter {
public:
    explicit TPipeWriter(const QString& Name)
        : Thread([this, Path = QFile::encodeName(Name)] {
              while (!Stop) {
                  const int Fd = open(Path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (Fd >= 0) {
                      [[maybe_unused]] const ssize_t Written = write(Fd, "[Pipe]\nread=1\n", 14);
                      close(Fd);
                      Opened = true;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~TPipeWriter() {
        Stop = true;
        Thread.join();
    }
    bool WasRead() const { return Opened; }

private:
    std::atomic<bool> Stop = false;
    std::atomic<bool> Opened = false;
    std::thread Thread;
};

// What a message box showed, and how the test answered it.
struct TSeenMessage {
    QString Title;
    QString Text;
    QString DefaultButton;
    int Count = 0;
};

// Answers every message box with the button captioned Press, recording what it showed.
TSheetDialogAnswerer Answer(TSeenMessage& Seen, const QString& Press) {
    return [&Seen, Press](QMessageBox& Box) -> QAbstractButton* {
        Seen.Title = Box.windowTitle();
        Seen.Text = Box.text();
        Seen.DefaultButton = Box.defaultButton() ? Box.defaultButton()->text() : QString();
        ++Seen.Count;
        for (QAbstractButton* Button : Box.buttons())
            if (Button->text() == Press)
                return Button;
        return nullptr;
    };
}

// Gives a file dialog's answer the way a user typing the path would.
void ChooseInDialog(QFileDialog* Dialog, const QString& Path) {
    if (auto* Edit = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        Edit->setText(Path);
    else
        Dialog->selectFile(Path);
    static_cast<QDialog*>(Dialog)->accept();
}

QString Enciphered(const QString& Plain) {
    return QString::fromLatin1(EncryptString(TestKey, Plain.toUtf8()));
}

// One share with nearly every stored field set apart from its new-share value. It points at this
// machine only, and is not mounted at start, so loading it never reaches out.
TNetworkShare FullShare() {
    TNetworkShare Share;
    InitShare(Share);
    Share.ShareGUID = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    Share.isEnabledInMenu = true;
    Share.MenuName = QStringLiteral("Büro = Daten; [x]");
    Share.RevealOnMount = true;
    Share.autoMenuName = false;
    Share.autoNameServerName = false;
    Share.autoNamePath = true;
    Share.autoNameType = true;
    Share.autoNameWOL = true;
    Share.URL = QStringLiteral("127.0.0.1");
    Share.RemotePath = QStringLiteral("/data/");
    Share.NFSOptions = QStringLiteral("resvport");
    Share.SSHFSOptions = QStringLiteral("-o reconnect");
    Share.Port = 4455;
    Share.ShareType = stSMB;
    Share.UseSSL = false;
    Share.Domain = QStringLiteral("WORKGROUP");
    Share.UseVolumes = false;
    Share.CustomMountPath = QStringLiteral("/mnt/shares/");
    Share.CustomIsMountPoint = true;
    Share.UseLogin = true;
    Share.Username = QStringLiteral("anna");
    Share.Password = QStringLiteral("p@ss wörd");
    Share.FallbackServerGUID = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    Share.AutoMount = false;
    Share.AutoMountOnChange = true;
    Share.AutoMountOnAppear = true;
    Share.AutoRunThisScript = true;
    Share.AutoRunScript = QStringLiteral("/home/anna/mounted.sh");
    Share.WakeOnLAN = true;
    Share.WOLMac = QStringLiteral("00:11:22:33:44:55");
    Share.WOLBroadcast = QStringLiteral("127.255.255.255");
    Share.WOLDelay = 30;
    Share.WOLPort = 7;
    Share.PingFirst = true;
    return Share;
}

TNetworkShare Separator(const QString& GUID, const QString& Heading) {
    TNetworkShares List;
    QString NewGUID;
    int Index = 0;
    AppendShare(List, NewGUID, Index, true);
    List[0].ShareGUID = GUID;
    List[0].MenuName = Heading;
    List[0].CustomMountPath = QStringLiteral("~/Mountpoints/");
    return List[0];
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void FirstStartWritesOnlyTheLocation();
    void FirstSaveWritesTheDefaults();
    void SharesAndEncipheredValuesByteForByte();
    void WrittenReadWrittenIsUnchanged();
    void LoadedValuesShowInTheControls();
    void ReadingRules_data();
    void ReadingRules();
    void ValuesCannotAddKeysOrSections();
    void NegativeShareCountLoadsTheSectionsThere();
    void DamagedFilesLoseNothing_data();
    void DamagedFilesLoseNothing();
    void KeptCopyIsNeverReplaced();
    void LeftoverTemporaryFilesAreRemoved();
    void BackupsAreOwnerOnly();
    void FailedMergeLeavesNoFileInItsWay();
    void FewerSharesShortenTheList();
    void UndecipherableValuesAreKept();
    void UndecipherablePasswordBlockIsKept();
    void UndecipherablePasswordOpensForTheAdministrator_data();
    void UndecipherablePasswordOpensForTheAdministrator();
    void UndecipheredCredentialsAreNotSent();
    void FailedSaveKeepsTheFile_data();
    void FailedSaveKeepsTheFile();
    void UnreadableFileLoadsDefaultsAndIsKept();
    void OldLayoutIsMergedOnce();
    void OldLayoutRoamsAndKeepsNewerFiles();
    void RoamingSaveKeepsBackupsInBothFolders();
    void RoamingStartFollowsTheCustomFolder();
    void FoundFileDialog_data();
    void FoundFileDialog();
    void CustomFolderThatIsNotThere();
    void TickingWithTheLocalFolderOnlyRewritesTheLocation();
    void FolderButtons();
    void BackupCopiesTheFile();
    void BackupWithoutFileShowsTheError();
    void RestoreKeepsTheReplacedFile();
    void RestoreFailureShowsTheError();
    void RestoreFromTheBackupCopy();
    void RestoreRefusesOtherFiles_data();
    void RestoreRefusesOtherFiles();
    void RefusedWhileAMountRuns_data();
    void RefusedWhileAMountRuns();
    void PageSwitchOfTheShareEditor();
    void StartAtLoginShowsTheLoginItem();
    void LinksInTheLocalFolder_data();
    void LinksInTheLocalFolder();
    void ChosenFolderTakesNoLinks_data();
    void ChosenFolderTakesNoLinks();
    void OthersFilesAreNotLoaded_data();
    void OthersFilesAreNotLoaded();
    void NamedPipeDoesNotHoldTheStart();
    void EmptyFilesAreToldAndKept_data();
    void EmptyFilesAreToldAndKept();
    void FileBeyondTheBoundIsKept();
    void ChangedElsewhereIsKept();
    void ChangedElsewhereToTheSameSizeIsKept();
    void RestoreKeepsWhatTheWriterDrops();
    void ChosenFileNotReadInFullGivesWayToTheLocalCopy_data();
    void ChosenFileNotReadInFullGivesWayToTheLocalCopy();
    void BothCopiesNotReadInFullKeepTheChosenOne();
    void ChosenFileSwappedWhileRunningLeavesTheLocalCopy_data();
    void ChosenFileSwappedWhileRunningLeavesTheLocalCopy();
    void BackupWithSharesOutlivesAnUnreadLoad();
    void LocalCopyChangedElsewhereIsKept();
    void TrailingSlashOfRemotePathIsNoLoss_data();
    void TrailingSlashOfRemotePathIsNoLoss();
    void NoticesFitWithTheirPointFirst_data();
    void NoticesFitWithTheirPointFirst();

private:
    QString Local() const { return ConfigHome->path() + QStringLiteral("/Drovana/"); }
    QString LocalFile() const { return Local() + PrefsName; }
    void Start();
    void Restart();
    bool Logged(const QString& Message) const { return LogMessages(fmMain).contains(Message); }
    // Lines logged without the time in front.
    bool LoggedUntimed(const QString& Line) const { return LogLines(fmMain).contains(Line); }
    // Files of Folder whose names start with Prefix.
    QStringList FilesStartingWith(const QString& Folder, const QString& Prefix) const {
        return QDir(Folder).entryList({Prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System,
                                      QDir::Name);
    }
    qsizetype NotificationsWith(const QString& Subtitle, qsizetype From) const {
        qsizetype Count = 0;
        for (qsizetype I = From; I < Notifications.Delivered.size(); ++I)
            Count += Notifications.Delivered[I].Subtitle == Subtitle;
        return Count;
    }
    // "user/password" of each share, in list order.
    static QStringList Credentials() {
        QStringList Result;
        for (const TNetworkShare& Share : fmMain->Shares)
            Result.append(Share.Username + QLatin1Char('/') + Share.Password);
        return Result;
    }

    std::unique_ptr<QTemporaryDir> ConfigHome;
    // The administrator check asks this authority, on a bus of the test's own.
    E2E::TPolkitAuthority Authority;
    E2E::TStartResult AuthorityStarted;
    TQuietCenter Notifications;
    std::unique_ptr<TFakeHelper> Helper;
};

void TestPreferences::initTestCase() {
    // The window reaches the helper at start; one that answers keeps each start quick.
    Helper = std::make_unique<TFakeHelper>();
    SetNotificationCenter(&Notifications);
    SetStatusAreaProbe([] { return true; });
    qputenv("DROVANA_CIPHER_KEY", TestKey);
    // Before anything asks for the system bus: the process keeps its first connection.
    AuthorityStarted = Authority.Start();
}

void TestPreferences::init() {
    ConfigHome = std::make_unique<QTemporaryDir>();
    qputenv("HOME", QFile::encodeName(ConfigHome->path() + QStringLiteral("/home")));
    QDir().mkpath(ConfigHome->path() + QStringLiteral("/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
    ResetShareDefaults();
}

void TestPreferences::cleanup() {
    for (QWidget* Modal = QApplication::activeModalWidget(); Modal; Modal = QApplication::activeModalWidget())
        Modal->close();
    SetAtomicWriteFaultForTesting(nullptr);
    SetSheetDialogAnswerer({});
    DestroyApplicationWindows();
    ResetShareDefaults();
}

void TestPreferences::cleanupTestCase() {
    Helper.reset();
    SetNotificationCenter(nullptr);
    SetStatusAreaProbe({});
}

void TestPreferences::Start() {
    CreateApplicationWindows();
    QCoreApplication::processEvents();
}

void TestPreferences::Restart() {
    DestroyApplicationWindows();
    ResetShareDefaults();
    Start();
}

void TestPreferences::FirstStartWritesOnlyTheLocation() {
    Start();
    QCOMPARE(ReadBytes(LocalFile()), "[Location]\nPath=" + Local().toUtf8() + "\n");
    QVERIFY(Logged(QStringLiteral("- No old preferences found. Creating blank Preferences (") + LocalFile() +
                   QLatin1Char(')')));
    QCOMPARE(fmMain->LocalPrefsPath, Local());
    QCOMPARE(fmMain->PrefsPath, Local());
    // Every default of the Application section.
    QVERIFY(fmMain->ShowNotifications);
    QVERIFY(fmMain->FilterNotifications);
    QVERIFY(fmMain->UseSSHStatusPolling);
    QCOMPARE(fmMain->SSHStatusFrequency, 5);
    QVERIFY(!fmMain->RemountOnWakeup);
    QVERIFY(fmMain->QuickUnmount);
    QVERIFY(fmMain->SuccessFullPingRequired);
    QCOMPARE(fmMain->MountOnAppear_Attempts, 50);
    QVERIFY(!fmMain->RestoreWindowPosition);
    QVERIFY(!fmMain->RevealInFinderShowContent);
    QVERIFY(fmMain->MenuGroupHasHorizontalLine);
    QVERIFY(!fmMain->PasswordForPreferences);
    QVERIFY(!fmMain->PasswordForQuit);
    QVERIFY(fmMain->AppPassword.isEmpty());
    QVERIFY(fmMain->Shares.isEmpty());
    // The new-share defaults are the initial globals, with the automatic label on.
    QCOMPARE(fmMain->NewShareDefaults.MenuLabel, QStringLiteral("[undefined]"));
    QVERIFY(fmMain->NewShareDefaults.AutoLabel);
    QCOMPARE(fmMain->NewShareDefaults.ShareType, stUndefined);
    QVERIFY(fmMain->NewShareDefaults.Default_UseVolumes);
    // Read from the file's (absent) key: the global as it was; the global itself is made absolute.
    QCOMPARE(fmMain->NewShareDefaults.CustomMountPath, QStringLiteral("~/Mountpoints/"));
    QCOMPARE(DefaultCustomMountPath, QDir::homePath() + QStringLiteral("/Mountpoints/"));
    // The load of a file with only the Location section reads the file (it exists), with defaults.
    QVERIFY(Logged(QStringLiteral("  - Opening INI file (") + LocalFile() + QLatin1Char(')')));
}

void TestPreferences::FirstSaveWritesTheDefaults() {
    Start();
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(ReadBytes(LocalFile()), Golden(QStringLiteral("first-save.ini"), Local()));
    // The blank file of the first start is the backup.
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), "[Location]\nPath=" + Local().toUtf8() + "\n");
    const QStringList Log = LogMessages(fmMain);
    const QStringList Expected = {
        QStringLiteral("Saving Preferences"),
        QStringLiteral("  - Creating backup"),
        QStringLiteral("  - Opening INI file (") + LocalFile() + QLatin1Char(')'),
        QStringLiteral("  - Saving application settings"),
        QStringLiteral("  - Done Saving application settings"),
        QStringLiteral("  - Saving Share definitions"),
        QStringLiteral("  - Done Saving Share definitions"),
        QStringLiteral("  - Saving Preferences Finished"),
    };
    QCOMPARE(Log.mid(Log.size() - Expected.size()), Expected);
    QCOMPARE(ModeOf(LocalFile()), 0600);
    // A save that is not part of quitting updates the helper first.
    QVERIFY(fmMain->SavePreferences(false));
    QVERIFY(Logged(QStringLiteral("  - Sending Helpertool Force Update")));
}

void TestPreferences::SharesAndEncipheredValuesByteForByte() {
    Start();
    fmMain->Shares = {
        Separator(QStringLiteral("{00000000-0000-0000-0000-000000000001}"), QStringLiteral("Office")),
        FullShare()};
    TNetworkShare Ssh = FullShare();
    Ssh.ShareGUID = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    Ssh.ShareType = stSSH;
    Ssh.MenuName = QString();
    Ssh.RemotePath = QStringLiteral("/");
    Ssh.Username = QString();
    Ssh.Password = QString();
    Ssh.FallbackServerGUID = QString();
    Ssh.Port = -1;
    fmMain->Shares.append(Ssh);
    fmMain->PasswordForPreferences = true;
    fmMain->AppPassword = QStringLiteral("adm1n");
    fmMain->NewShareDefaults.ShareType = stSSH;
    fmMain->NewShareDefaults.MenuLabel = QStringLiteral("New");
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(ReadBytes(LocalFile()), Golden(QStringLiteral("shares.ini"), Local()));
    // Trailing slashes are cut in the list as well.
    QCOMPARE(fmMain->Shares[1].RemotePath, QStringLiteral("/data"));
    QCOMPARE(fmMain->Shares[2].RemotePath, QString());
    // The stored values are the cipher's.
    TIniFile Ini(LocalFile());
    QCOMPARE(Ini.ReadString(QStringLiteral("Share_2"), QStringLiteral("Password"), QString()),
             Enciphered(QStringLiteral("p@ss wörd")));
    QCOMPARE(Ini.ReadString(QStringLiteral("Application"), QStringLiteral("SecretSauce"), QString()),
             Enciphered(QStringLiteral("10adm1n")));
}

void TestPreferences::WrittenReadWrittenIsUnchanged() {
    WriteBytes(LocalFile(), Golden(QStringLiteral("shares.ini"), Local()));
    Start();
    QCOMPARE(fmMain->Shares.size(), 3);
    const TNetworkShare Expected = FullShare();
    const TNetworkShare& Loaded = fmMain->Shares[1];
    QCOMPARE(Loaded.MenuName, Expected.MenuName);
    QCOMPARE(Loaded.Username, Expected.Username);
    QCOMPARE(Loaded.Password, Expected.Password);
    QCOMPARE(Loaded.RemotePath, QStringLiteral("/data"));
    QCOMPARE(Loaded.Port, Expected.Port);
    QCOMPARE(Loaded.WOLMac, Expected.WOLMac);
    QCOMPARE(Loaded.FallbackServerGUID, Expected.FallbackServerGUID);
    QVERIFY(!Loaded.autoMenuName);
    QVERIFY(fmMain->Shares[0].isSeparatorLine);
    QCOMPARE(fmMain->Shares[0].ShareType, stSeparator);
    QCOMPARE(fmMain->Shares[2].ShareType, stSSH);
    QVERIFY(fmMain->PasswordForPreferences);
    QVERIFY(!fmMain->PasswordForQuit);
    QCOMPARE(fmMain->AppPassword, QStringLiteral("adm1n"));
    QCOMPARE(DefaultShareType, stSSH);
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(ReadBytes(LocalFile()), Golden(QStringLiteral("shares.ini"), Local()));
}

void TestPreferences::LoadedValuesShowInTheControls() {
    WriteBytes(LocalFile(),
               "[Location]\nPath=" + Local().toUtf8() +
                   "\n[Application]\nShowNotifications=0\nUseSSHStatusPolling=0\n"
                   "SSHStatusFrequency=12\nMountOnAppear_Attempts=7\nRevealInFinderShowContent=1\n"
                   "MenuGroupHasHorizontalLine=0\nQuickUnmount=0\nRemountOnWakeup=1\n"
                   "SecretSauce=" +
                   Enciphered(QStringLiteral("01secret")).toLatin1() +
                   "\n[ShareDefaults]\nShareType=stNFS\nEnabled=1\nMenuLabel=Neu\nAutoLabel=0\n"
                   "Default_UseVolumes=0\nCustomMountPath=~/mnt/\nDefault_PingFirst=1\n");
    Start();
    QCOMPARE(Find<QComboBox>(fmMain, "cbPrefs_DefaultShareType")->currentIndex(), int(stNFS));
    QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_DefaultEnabled")->isChecked());
    QCOMPARE(Find<QLineEdit>(fmMain, "edPrefs_DefaultMenuName")->text(), QStringLiteral("Neu"));
    QCOMPARE(Find<QLineEdit>(fmMain, "edPrefs_DefaultCustomMountPoint")->text(),
             QDir::homePath() + QStringLiteral("/mnt/"));
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPrefs_MenuName_AutoMenuName")->isChecked());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPrefs_MenuName_ServerName")->isEnabled());
    QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_MenuName_ServerName")->isChecked());
    QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_PingFirst")->isChecked());
    QVERIFY(Find<QRadioButton>(fmMain, "rbPrefs_DefaultReplacesVolumes")->isChecked());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPrefs_Notifications")->isChecked());
    QVERIFY(Find<QRadioButton>(fmMain, "rbRevealInFinder_Content")->isChecked());
    QVERIFY(!Find<QRadioButton>(fmMain, "rbRevealInFinder_Location")->isChecked());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPrefs_SSHStatusPolling")->isChecked());
    QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_RemountAfterSleep")->isChecked());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPrefs_QuickUnmount")->isChecked());
    QCOMPARE(Find<QSpinBox>(fmMain, "sePrefs_SSHStatusPolling")->value(), 12);
    QCOMPARE(Find<QSpinBox>(fmMain, "seMountOnAppear_Attempts")->value(), 7);
    QCOMPARE(fmMain->StatusUpdateTimer->interval(), 12000);
    QVERIFY(!fmMain->StatusUpdateTimer->isActive());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPasswordForPreferences")->isChecked());
    QVERIFY(Find<QCheckBox>(fmMain, "cbPasswordForQuit")->isChecked());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbMenuGroupHasHorizontallLine")->isChecked());
    auto* Password = Find<QLineEdit>(fmMain, "edPasswordProtect");
    QCOMPARE(Password->text(), QStringLiteral("secret"));
    QCOMPARE(Password->echoMode(), QLineEdit::Password);
    QVERIFY(!Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->isChecked());
    QCOMPARE(Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->text(), Local());
    // The status-bar menu follows the password block.
    QVERIFY(fmMain->TrayMenu_Preferences->isVisible());
    QVERIFY(!fmMain->TrayMenu_Admin->isVisible());
    QVERIFY(!fmMain->TrayMenu_Quit->isVisible());
    QVERIFY(!fmMain->TrayMenu_QuitSeparator->isVisible());
}

void TestPreferences::ReadingRules_data() {
    QTest::addColumn<QByteArray>("File");
    QTest::addColumn<QString>("Field");
    QTest::addColumn<QString>("Expected");
    QTest::newRow("names in lower case")
        << QByteArray("[info]\nsharecount=1\n[share_1]\nmenuname=low\n") << "Share1.MenuName"
        << "low";
    QTest::newRow("section twice: the first counts")
        << QByteArray("[Application]\nSSHStatusFrequency=7\n[Info]\n[APPLICATION]\nSSHStatusFrequency=9\n")
        << "SSHStatusFrequency"
        << "7";
    QTest::newRow("key twice: the first counts")
        << QByteArray("[Application]\nSSHStatusFrequency=7\nsshstatusfrequency=9\n") << "SSHStatusFrequency"
        << "7";
    QTest::newRow("blanks around =") << QByteArray("[Application]\n  SSHStatusFrequency   =  8  \n")
                                     << "SSHStatusFrequency"
                                     << "8";
    QTest::newRow("10 is true") << QByteArray("[Application]\nRemountOnWakeup=10\n") << "RemountOnWakeup"
                                << "1";
    QTest::newRow("true is false") << QByteArray("[Application]\nShowNotifications=true\n")
                                   << "ShowNotifications"
                                   << "0";
    QTest::newRow("empty value gives the default")
        << QByteArray("[Application]\nShowNotifications=\n") << "ShowNotifications"
        << "1";
    QTest::newRow("absent key gives the default") << QByteArray("[Application]\n") << "QuickUnmount"
                                                  << "1";
    QTest::newRow("frequency not a number")
        << QByteArray("[Application]\nSSHStatusFrequency=often\n") << "SSHStatusFrequency"
        << "5";
    QTest::newRow("frequency below its range")
        << QByteArray("[Application]\nSSHStatusFrequency=1\n") << "SSHStatusFrequency"
        << "2";
    QTest::newRow("attempts above their range")
        << QByteArray("[Application]\nMountOnAppear_Attempts=5000\n") << "MountOnAppear_Attempts"
        << "1000";
    // A count that is not one must not drop the sections that are there.
    QTest::newRow("ShareCount not a number")
        << QByteArray("[Info]\nShareCount=two\n[Share_1]\n") << "ShareCount"
        << "1";
    QTest::newRow("ShareCount below zero")
        << QByteArray("[Info]\nShareCount=-1\n[Share_1]\n[Share_2]\n") << "ShareCount"
        << "2";
    QTest::newRow("ShareCount missing") << QByteArray("[Share_1]\nShareGUID={G1}\n") << "ShareCount"
                                        << "1";
    QTest::newRow("ShareCount below the sections")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\n[Share_2]\n") << "ShareCount"
        << "1";
    QTest::newRow("ShareCount beyond the sections")
        << QByteArray("[Info]\nShareCount=2\n[Share_1]\nShareGUID={G1}\n") << "ShareCount"
        << "1";
    QTest::newRow("ShareCount huge") << QByteArray("[Info]\nShareCount=2000000000\n[Share_1]\n")
                                     << "ShareCount"
                                     << "1";
    // The shares are the sections there, in the order of their numbers: no blank share for a
    // number missing, and not 200 000 of them for one section so numbered.
    QTest::newRow("share numbers with a gap")
        << QByteArray("[Info]\nShareCount=3\n[Share_3]\nMenuName=third\n[Share_1]\nMenuName=first\n")
        << "ShareCount"
        << "2";
    QTest::newRow("share after a gap")
        << QByteArray("[Info]\nShareCount=3\n[Share_1]\nMenuName=first\n[Share_3]\nMenuName=third\n")
        << "Share2.MenuName"
        << "third";
    QTest::newRow("one share numbered 200000")
        << QByteArray("[Info]\nShareCount=200000\n[Share_200000]\nShareGUID={G1}\n") << "ShareCount"
        << "1";
    QTest::newRow("unknown share type")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nShareType=stGopher\n") << "Share1.ShareType"
        << "stUndefined";
    QTest::newRow("share type in capitals")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nShareType=STWEBDAV\n") << "Share1.ShareType"
        << "stWebDav";
    QTest::newRow("absent share type")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\n") << "Share1.ShareType"
        << "stUndefined";
    QTest::newRow("unknown default type")
        << QByteArray("[ShareDefaults]\nShareType=nothing\n") << "DefaultShareType"
        << "stUndefined";
    QTest::newRow("autoMenuName from autoNamePath")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nautoNamePath=1\nautoNameServerName=0\n")
        << "Share1.autoMenuName"
        << "1";
    QTest::newRow("autoMenuName without parts")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nautoNamePath=0\nautoNameServerName=0\n")
        << "Share1.autoMenuName"
        << "0";
    QTest::newRow("WOLDelay above its range")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nWOLDelay=999999\n") << "Share1.WOLDelay"
        << "900";
    QTest::newRow("WOLDelay below its range")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nWOLDelay=-5\n") << "Share1.WOLDelay"
        << "0";
    QTest::newRow("WOLDelay within its range")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nWOLDelay=899\n") << "Share1.WOLDelay"
        << "899";
    QTest::newRow("remote path loses one slash")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nRemotePath=/a//\n") << "Share1.RemotePath"
        << "/a/";
    QTest::newRow("absent GUID gets a new one")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nMenuName=x\n") << "Share1.GUIDIsNew"
        << "1";
    QTest::newRow("empty GUID gets a new one")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nShareGUID=\n") << "Share1.GUIDIsNew"
        << "1";
    QTest::newRow("duplicate GUID gets a new one")
        << QByteArray("[Info]\nShareCount=2\n[Share_1]\nShareGUID={G1}\n[Share_2]\nShareGUID={G1}\n")
        << "Share2.GUIDIsNew"
        << "1";
    QTest::newRow("own fallback is cleared")
        << QByteArray("[Info]\nShareCount=1\n[Share_1]\nShareGUID={G1}\nFallbackServerGUID={G1}\n")
        << "Share1.FallbackServerGUID"
        << "";
    QTest::newRow("quotes stay") << QByteArray("[Info]\nShareCount=1\n[Share_1]\nMenuName=\"quoted\"\n")
                                 << "Share1.MenuName"
                                 << "\"quoted\"";
    QTest::newRow("comment line") << QByteArray("[Info]\nShareCount=1\n[Share_1]\n;MenuName=hidden\n")
                                  << "Share1.MenuName"
                                  << "[undefined]";
    QTest::newRow("default label read") << QByteArray("[ShareDefaults]\nMenuLabel=\n") << "DefaultMenuName"
                                        << "";
    QTest::newRow("automatic label default")
        << QByteArray("[ShareDefaults]\nMenuLabel=x\n") << "DefaultAutoMenuName"
        << "1";
}

void TestPreferences::ReadingRules() {
    QFETCH(QByteArray, File);
    QFETCH(QString, Field);
    QFETCH(QString, Expected);
    WriteBytes(LocalFile(), "[Location]\nPath=" + Local().toUtf8() + "\n" + File);
    Start();
    auto Bool = [](bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); };
    auto ShareField = [&](int Number, const QString& Name) -> QString {
        if (fmMain->Shares.size() < Number)
            return QStringLiteral("<no share %1>").arg(Number);
        const TNetworkShare& Share = fmMain->Shares[Number - 1];
        if (Name == QLatin1String("MenuName"))
            return Share.MenuName;
        if (Name == QLatin1String("ShareType"))
            return ShareTypeToStr(Share.ShareType);
        if (Name == QLatin1String("autoMenuName"))
            return Bool(Share.autoMenuName);
        if (Name == QLatin1String("RemotePath"))
            return Share.RemotePath;
        if (Name == QLatin1String("FallbackServerGUID"))
            return Share.FallbackServerGUID;
        if (Name == QLatin1String("WOLDelay"))
            return QString::number(Share.WOLDelay);
        if (Name == QLatin1String("GUIDIsNew"))
            return Bool(Share.ShareGUID.size() == 38 && Share.ShareGUID != QLatin1String("{G1}"));
        return QStringLiteral("<unknown field>");
    };
    QString Actual;
    if (Field.startsWith(QLatin1String("Share")) && Field.contains(QLatin1Char('.')))
        Actual = ShareField(Field.mid(5, Field.indexOf(QLatin1Char('.')) - 5).toInt(),
                            Field.mid(Field.indexOf(QLatin1Char('.')) + 1));
    else if (Field == QLatin1String("SSHStatusFrequency"))
        Actual = QString::number(fmMain->SSHStatusFrequency);
    else if (Field == QLatin1String("MountOnAppear_Attempts"))
        Actual = QString::number(fmMain->MountOnAppear_Attempts);
    else if (Field == QLatin1String("RemountOnWakeup"))
        Actual = Bool(fmMain->RemountOnWakeup);
    else if (Field == QLatin1String("ShowNotifications"))
        Actual = Bool(fmMain->ShowNotifications);
    else if (Field == QLatin1String("QuickUnmount"))
        Actual = Bool(fmMain->QuickUnmount);
    else if (Field == QLatin1String("ShareCount"))
        Actual = QString::number(fmMain->Shares.size());
    else if (Field == QLatin1String("DefaultShareType"))
        Actual = ShareTypeToStr(DefaultShareType);
    else if (Field == QLatin1String("DefaultMenuName"))
        Actual = DefaultMenuName;
    else if (Field == QLatin1String("DefaultAutoMenuName"))
        Actual = Bool(DefaultAutoMenuName);
    QCOMPARE(Actual, Expected);
}

void TestPreferences::ValuesCannotAddKeysOrSections() {
    Start();
    TNetworkShare Share = FullShare();
    Share.MenuName = QStringLiteral("evil\n[Share_9]\nPassword=x");
    Share.URL = QStringLiteral("host\r\nAutoMount=1\t");
    Share.AutoMount = false;
    fmMain->Shares = {Share};
    QVERIFY(fmMain->SavePreferences(true));
    Restart();
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("evil[Share_9]Password=x"));
    QCOMPARE(fmMain->Shares[0].URL, QStringLiteral("hostAutoMount=1"));
    QVERIFY(!fmMain->Shares[0].AutoMount);
    QCOMPARE(fmMain->Shares[0].Password, Share.Password);
}

void TestPreferences::NegativeShareCountLoadsTheSectionsThere() {
    Start();
    QString GUID;
    int Index = 0;
    AppendShare(fmMain->Shares, GUID, Index, false);
    WriteBytes(LocalFile(),
               "[Location]\nPath=" + Local().toUtf8() +
                   "\n[Info]\nShareCount=-1\n[Share_1]\nShareGUID={N1}\n[Share_2]\nShareGUID={N2}\n");
    fmMain->LoadPreferences();
    QCOMPARE(fmMain->Shares.size(), 2);
    QCOMPARE(fmMain->Shares[0].ShareGUID, QStringLiteral("{N1}"));
    QCOMPARE(fmMain->Shares[1].ShareGUID, QStringLiteral("{N2}"));
    QVERIFY(
        Logged(QStringLiteral("  - ShareCount \"-1\" is not a number of shares; loading the 2 share sections "
                              "present")));
    // The load ends by rebuilding the share tree, whose menu rebuild logs after the load's lines.
    QVERIFY(Logged(QStringLiteral("  - Closing Preferences.")));
    QVERIFY(Logged(QStringLiteral("  - Preferences Loaded (shares)")));
}

void TestPreferences::FewerSharesShortenTheList() {
    Start();
    for (int I = 0; I < 4; ++I) {
        QString GUID;
        int Index = 0;
        AppendShare(fmMain->Shares, GUID, Index, false);
    }
    WriteBytes(LocalFile(), "[Location]\nPath=" + Local().toUtf8() +
                                "\n[Info]\nShareCount=2\n[Share_1]\nMenuName=a\n[Share_2]\nMenuName=b\n");
    fmMain->LoadPreferences();
    QCOMPARE(fmMain->Shares.size(), 2);
    QCOMPARE(fmMain->Shares[1].MenuName, QStringLiteral("b"));
}

void TestPreferences::UndecipherableValuesAreKept() {
    const QByteArray File = "[Location]\nPath=" + Local().toUtf8() +
                            "\n[Info]\nShareCount=2\n[Share_1]\nShareGUID={G1}\nUsername=!!!!\nPassword=" +
                            Enciphered(QStringLiteral("good")).toLatin1() +
                            "\n[Share_2]\nShareGUID={G2}\nMenuName=second\nPassword=" +
                            EncryptString(QByteArray("OtherKey"), QByteArray("a longer password")) + "\n";
    WriteBytes(LocalFile(), File);
    Start();
    // Everything else loads.
    QCOMPARE(fmMain->Shares.size(), 2);
    QCOMPARE(fmMain->Shares[0].Password, QStringLiteral("good"));
    QCOMPARE(fmMain->Shares[1].MenuName, QStringLiteral("second"));
    QCOMPARE(fmMain->Shares[0].Username, QStringLiteral("!!!!"));
    QVERIFY(
        Logged(QStringLiteral("  - FAILURE: Unable to decipher Share_1/Username (the value holds no Base64 "
                              "data); the stored value is kept unchanged")));
    QVERIFY(Logged(QStringLiteral("  - Preferences Loaded (shares)")));
    // Written back as they were read.
    QVERIFY(fmMain->SavePreferences(true));
    TIniFile Saved(LocalFile());
    QCOMPARE(Saved.ReadString(QStringLiteral("Share_1"), QStringLiteral("Username"), QString()),
             QStringLiteral("!!!!"));
    QCOMPARE(Saved.ReadString(QStringLiteral("Share_2"), QStringLiteral("Password"), QString()),
             QString::fromLatin1(EncryptString(QByteArray("OtherKey"), QByteArray("a longer password"))));
    QCOMPARE(Saved.ReadString(QStringLiteral("Share_1"), QStringLiteral("Password"), QString()),
             Enciphered(QStringLiteral("good")));
    // A value the user changes is enciphered as usual.
    fmMain->Shares[0].Username = QStringLiteral("anna");
    QVERIFY(fmMain->SavePreferences(true));
    TIniFile Changed(LocalFile());
    QCOMPARE(Changed.ReadString(QStringLiteral("Share_1"), QStringLiteral("Username"), QString()),
             Enciphered(QStringLiteral("anna")));
}

void TestPreferences::UndecipherablePasswordBlockIsKept() {
    const QString Stored =
        QString::fromLatin1(EncryptString(QByteArray("OtherKey"), QByteArray("11a long password")));
    WriteBytes(LocalFile(), "[Location]\nPath=" + Local().toUtf8() +
                                "\n[Application]\nQuickUnmount=0\nSecretSauce=" + Stored.toLatin1() +
                                "\n[ShareDefaults]\nMenuLabel=kept\n");
    Start();
    QVERIFY(!fmMain->QuickUnmount);
    QCOMPARE(fmMain->NewShareDefaults.MenuLabel, QStringLiteral("kept"));
    // What the block protected is unknown: both protections stay on, and the log says why.
    QVERIFY(fmMain->PasswordForPreferences);
    QVERIFY(fmMain->PasswordForQuit);
    QVERIFY(!fmMain->TrayMenu_Preferences->isVisible());
    QVERIFY(fmMain->TrayMenu_Admin->isVisible());
    QVERIFY(!fmMain->TrayMenu_Quit->isVisible());
    QVERIFY(
        Logged(QStringLiteral("  - The password cannot be read (was the file written under another cipher "
                              "key?): Preferences and Quit stay protected, and only an administrator can "
                              "open Preferences to set a new password")));
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(TIniFile(LocalFile())
                 .ReadString(QStringLiteral("Application"), QStringLiteral("SecretSauce"), QString()),
             Stored);
    // Read again, it is still protected.
    Restart();
    QVERIFY(fmMain->PasswordForPreferences);
    QVERIFY(fmMain->PasswordForQuit);
    // A new password replaces the block.
    fmMain->AppPassword = QStringLiteral("n3w");
    fmMain->PasswordForQuit = false;
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(TIniFile(LocalFile())
                 .ReadString(QStringLiteral("Application"), QStringLiteral("SecretSauce"), QString()),
             Enciphered(QStringLiteral("10n3w")));
}

void TestPreferences::FailedSaveKeepsTheFile_data() {
    QTest::addColumn<int>("Step");
    QTest::newRow("temporary file") << int(TAtomicWriteStep::Create);
    QTest::newRow("write") << int(TAtomicWriteStep::Write);
    QTest::newRow("flush") << int(TAtomicWriteStep::Sync);
    QTest::newRow("rename") << int(TAtomicWriteStep::Rename);
}

void TestPreferences::FailedSaveKeepsTheFile() {
    QFETCH(int, Step);
    WriteBytes(LocalFile(), Golden(QStringLiteral("shares.ini"), Local()));
    Start();
    fmMain->Shares.clear();
    fmMain->dbMenu_ClearLogClick();
    SetAtomicWriteFaultForTesting([Step](TAtomicWriteStep At, const QString&) { return int(At) == Step; });
    QVERIFY(!fmMain->SavePreferences(true));
    SetAtomicWriteFaultForTesting(nullptr);
    QCOMPARE(ReadBytes(LocalFile()), Golden(QStringLiteral("shares.ini"), Local()));
    const QStringList Log = LogMessages(fmMain);
    QVERIFY(!Log.contains(QStringLiteral("  - Saving Preferences Finished")));
    QVERIFY(Log.last().startsWith(QStringLiteral("  - FAILURE: Unable to write the preferences file (") +
                                  LocalFile() + QStringLiteral("): ")));
    QCOMPARE(Notifications.Delivered.last().Subtitle, QStringLiteral("Preferences not saved"));
    // The file still loads whole.
    Restart();
    QCOMPARE(fmMain->Shares.size(), 3);
    QCOMPARE(fmMain->AppPassword, QStringLiteral("adm1n"));
}

void TestPreferences::UnreadableFileLoadsDefaultsAndIsKept() {
    // A folder in the file's place cannot be read as a file.
    QVERIFY(QDir().mkpath(LocalFile()));
    WriteBytes(LocalFile() + QStringLiteral("/inside"), "kept");
    Start();
    QVERIFY(fmMain->ShowNotifications);
    QVERIFY(LogMessages(fmMain).filter(QStringLiteral("  - FAILURE: Unable to read ")).size() == 1);
    QVERIFY(!fmMain->SavePreferences(true));
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral("/inside")), QByteArray("kept"));
}

void TestPreferences::OldLayoutIsMergedOnce() {
    WriteBytes(Local() + QStringLiteral("Location.ini"), "[Location]\r\nPath=" + Local().toUtf8() + "\r\n");
    WriteBytes(Local() + QStringLiteral("Drovana.ini"),
               "[Application]\nShowNotifications=0\n\n[Info]\nShareCount=1");
    WriteBytes(Local() + QStringLiteral("NetworkShares.ini"),
               "[Share_1]\nMenuName=old share\n[Application]\nShowNotifications=1\n");
    Start();
    QCOMPARE(ReadBytes(LocalFile()),
             "[Location]\nPath=" + Local().toUtf8() +
                 "\n\n\n[Application]\nShowNotifications=0\n\n[Info]\nShareCount=1\n\n\n"
                 "[Share_1]\nMenuName=old share\n[Application]\nShowNotifications=1\n");
    QVERIFY(Logged(QStringLiteral("- Found older preferences version.")));
    QVERIFY(Logged(QStringLiteral("- Merging (") + Local() +
                   QStringLiteral(": Location.ini, Drovana.ini, NetworkShares.ini).")));
    QVERIFY(!fmMain->ShowNotifications);
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("old share"));
    for (const char* Old : {"Location.ini", "Drovana.ini", "NetworkShares.ini"})
        QVERIFY(QFile::exists(Local() + QLatin1String(Old)));
    // The next start finds the merged file and does not merge again.
    Restart();
    QVERIFY(!Logged(QStringLiteral("- Found older preferences version.")));
    QCOMPARE(fmMain->Shares.size(), 1);
}

void TestPreferences::OldLayoutRoamsAndKeepsNewerFiles() {
    const QString Custom = ConfigHome->path() + QStringLiteral("/cloud/");
    WriteBytes(Local() + QStringLiteral("Location.ini"), "[Location]\nPath=" + Custom.toUtf8() + "\n");
    WriteBytes(Local() + QStringLiteral("Drovana.ini"), "[Application]\n");
    WriteBytes(Local() + QStringLiteral("NetworkShares.ini"), "[Info]\nShareCount=0\n");
    WriteBytes(Custom + QStringLiteral("Location.ini"), "[Location]\nPath=" + Custom.toUtf8() + "\n");
    WriteBytes(Custom + QStringLiteral("Drovana.ini"), "[Application]\nQuickUnmount=0\n");
    WriteBytes(Custom + QStringLiteral("NetworkShares.ini"), "[Info]\nShareCount=0\n");
    // Another computer has saved the custom folder's file since the old layout was last written.
    SetModified(Custom + QStringLiteral("NetworkShares.ini"), QDateTime::currentDateTime().addSecs(-3600));
    for (const char* Old : {"Location.ini", "Drovana.ini"})
        SetModified(Custom + QLatin1String(Old), QDateTime::currentDateTime().addSecs(-3600));
    const QByteArray Newer = "[Location]\nPath=" + Custom.toUtf8() + "\n\n[Application]\nRemountOnWakeup=1\n";
    WriteBytes(Custom + PrefsName, Newer);
    Start();
    QVERIFY(Logged(QStringLiteral("- Old preferences suggest roaming: ") + Custom));
    QCOMPARE(ReadBytes(Custom + PrefsName), Newer);
    QCOMPARE(fmMain->PrefsPath, Custom);
    QVERIFY(fmMain->RemountOnWakeup);
    QVERIFY(fmMain->QuickUnmount);

    // Without a newer file there, the old files of the custom folder are merged into it, and a file
    // that is older than them is kept as ".bak".
    DestroyApplicationWindows();
    QFile::remove(LocalFile());
    WriteBytes(Custom + PrefsName, "[Application]\nRemountOnWakeup=1\n");
    SetModified(Custom + PrefsName, QDateTime::currentDateTime().addSecs(-7200));
    Restart();
    QCOMPARE(ReadBytes(Custom + PrefsName + QStringLiteral(".bak")),
             QByteArray("[Application]\nRemountOnWakeup=1\n"));
    QVERIFY(!fmMain->QuickUnmount);
    QVERIFY(!fmMain->RemountOnWakeup);
}

void TestPreferences::RoamingSaveKeepsBackupsInBothFolders() {
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    QDir().mkpath(Custom);
    Start();
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->setText(Custom);
    Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->setChecked(true);
    QCOMPARE(fmMain->PrefsPath, Custom);
    QCOMPARE(LogMessages(fmMain).last(), QStringLiteral("Preferences Path - New Custom Path: ") + Custom);
    // The local file now only points at the custom folder.
    QCOMPARE(ReadBytes(LocalFile()), "[Location]\nPath=" + Custom.toUtf8() + "\n");
    const QByteArray Head = "[Location]\nPath=" + Custom.toUtf8() + "\n\n[Info]\n";
    QVERIFY(ReadBytes(Custom + PrefsName).startsWith(Head));

    fmMain->Shares.append(FullShare());
    fmMain->hide();
    const QByteArray Saved = ReadBytes(Custom + PrefsName);
    QVERIFY(Saved.contains("[Share_1]\nShareGUID={11111111-2222-3333-4444-555555555555}\n"));
    QCOMPARE(ReadBytes(LocalFile()), Saved);
    QVERIFY(!ReadBytes(Custom + PrefsName + QStringLiteral(".bak")).contains("[Share_1]"));
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), "[Location]\nPath=" + Custom.toUtf8() + "\n");
    QVERIFY(Logged(QStringLiteral("  - Making a copy of the custom file (") + Custom + PrefsName +
                   QLatin1Char(')')));
    QVERIFY(Logged(QStringLiteral("    to local Library (") + LocalFile() + QLatin1Char(')')));
}

void TestPreferences::RoamingStartFollowsTheCustomFolder() {
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    WriteBytes(LocalFile(), "[Location]\nPath=" + Custom.toUtf8() + "\n");
    Start();
    QVERIFY(Logged(QStringLiteral("- Roaming: Preferences suggested roaming, but no files found at ") +
                   Custom + QLatin1Char('.')));
    QCOMPARE(fmMain->PrefsPath, Local());
    QVERIFY(!Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->isChecked());

    WriteBytes(Custom + PrefsName,
               "[Location]\nPath=" + Custom.toUtf8() + "\n[Application]\nQuickUnmount=0\n");
    Restart();
    QVERIFY(Logged(QStringLiteral("- Roaming: Preferences will be read from: ") + Custom + PrefsName));
    QCOMPARE(fmMain->PrefsPath, Custom);
    QVERIFY(!fmMain->QuickUnmount);
    QVERIFY(Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->isChecked());
    QCOMPARE(Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->text(), Custom);
}

void TestPreferences::FoundFileDialog_data() {
    QTest::addColumn<QString>("Answer");
    QTest::newRow("Yes loads the file found") << QStringLiteral("Yes");
    QTest::newRow("No overwrites it") << QStringLiteral("No");
    QTest::newRow("Cancel changes nothing") << QStringLiteral("Cancel");
}

void TestPreferences::FoundFileDialog() {
    QFETCH(QString, Answer);
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QByteArray Found = "[Location]\nPath=" + Custom.toUtf8() +
                             "\n\n[Info]\nShareCount=1\n\n[Share_1]\nShareGUID={F1}\nMenuName=found share\n";
    WriteBytes(Custom + PrefsName, Found);
    Start();
    fmMain->Shares.append(FullShare());
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    fmMain->dbMenu_ClearLogClick();

    TSeenMessage Seen;
    SetSheetDialogAnswerer(::Answer(Seen, Answer));
    Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->setText(Custom);
    auto* Box = Find<QCheckBox>(fmMain, "cbCustomPrefsLocation");
    Box->setChecked(true);
    QCOMPARE(Seen.Count, 1);
    QCOMPARE(Seen.Title, QStringLiteral("Preferences File Found"));
    QCOMPARE(Seen.Text, QStringLiteral("At the selected location, another Drovana preference was found.\n\n"
                                       "Would you like to use to load that one?"));
    QCOMPARE(Seen.DefaultButton, QStringLiteral("No"));
    QVERIFY(Box->isEnabled());

    if (Answer == QLatin1String("Yes")) {
        QCOMPARE(fmMain->PrefsPath, Custom);
        QCOMPARE(fmMain->Shares.size(), 1);
        QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("found share"));
        QCOMPARE(ReadBytes(Custom + PrefsName), Found);
        QCOMPARE(LogMessages(fmMain).last(), QStringLiteral("Preferences Path - New Custom Path: ") + Custom);
    } else if (Answer == QLatin1String("No")) {
        QCOMPARE(fmMain->PrefsPath, Custom);
        QVERIFY(ReadBytes(Custom + PrefsName).contains("ShareGUID={11111111-2222-3333-4444-555555555555}"));
        QCOMPARE(ReadBytes(Custom + PrefsName + QStringLiteral(".bak")), Found);
    } else {
        QVERIFY(!Box->isChecked());
        QCOMPARE(fmMain->PrefsPath, Local());
        QCOMPARE(fmMain->Shares.size(), 1);
        QCOMPARE(fmMain->Shares[0].ShareGUID, FullShare().ShareGUID);
        QCOMPARE(ReadBytes(Custom + PrefsName), Found);
        QVERIFY(LogMessages(fmMain).filter(QStringLiteral("Preferences Path")).isEmpty());
    }
}

void TestPreferences::CustomFolderThatIsNotThere() {
    Start();
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    Find<QLineEdit>(fmMain, "edCustomPrefsLocation")
        ->setText(ConfigHome->path() + QStringLiteral("/missing/"));
    auto* Box = Find<QCheckBox>(fmMain, "cbCustomPrefsLocation");
    Box->setChecked(true);
    QVERIFY(!Box->isChecked());
    QCOMPARE(fmMain->PrefsPath, Local());
    QCOMPARE(Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->text(), Local());
    QCOMPARE(LogMessages(fmMain).last(),
             QStringLiteral("Preferences Path - Reverting back to Default Path: ") + Local());
}

void TestPreferences::TickingWithTheLocalFolderOnlyRewritesTheLocation() {
    Start();
    QVERIFY(fmMain->SavePreferences(true));
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    auto* Local = Find<QPushButton>(fmMain, "btnPrefsLocationLocal");
    Local->setEnabled(false);
    Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->setChecked(true);
    QCOMPARE(fmMain->PrefsPath, this->Local());
    QVERIFY(Local->isEnabled());
    QCOMPARE(ReadBytes(LocalFile()), "[Location]\nPath=" + this->Local().toUtf8() + "\n");
    // The saved settings are the backup until the next save writes them again.
    QVERIFY(ReadBytes(LocalFile() + QStringLiteral(".bak")).contains("[ShareDefaults]"));
    QCOMPARE(LogMessages(fmMain).last(),
             QStringLiteral("Preferences Path - New Custom Path: ") + this->Local());
}

void TestPreferences::FolderButtons() {
    const QString Dropbox = ConfigHome->path() + QStringLiteral("/Dropbox");
    QDir().mkpath(Dropbox);
    WriteBytes(QDir::homePath() + QStringLiteral("/.dropbox/info.json"),
               "{\"personal\":{\"path\":\"" + Dropbox.toUtf8() + "\"}}");
    Start();
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    auto* Box = Find<QCheckBox>(fmMain, "cbCustomPrefsLocation");
    auto Choose = [&](const char* Button, const QString& Folder) {
        QString StartedIn;
        QObject Owner;
        WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
            StartedIn = Dialog->directory().absolutePath();
            QCOMPARE(Dialog->objectName(), QStringLiteral("SelectDirectoryDialog"));
            QCOMPARE(Dialog->windowTitle(), QStringLiteral("Select Directory for your Preferences"));
            ChooseInDialog(Dialog, Folder);
        });
        Find<QPushButton>(fmMain, Button)->click();
        return StartedIn;
    };
    // With the box unticked, a chosen folder is discarded.
    QCOMPARE(Choose("btnPrefsLocationLocal", Dropbox), QDir::homePath());
    QCOMPARE(fmMain->PrefsPath, Local());
    QVERIFY(Logged(QStringLiteral("Preferences Path - Reverting back to Default Path: ") + Local()));
    QCOMPARE(LogMessages(fmMain).last(), QStringLiteral("Preferences Path Changed to: ") + Local());
    // Ticked, the Dropbox button starts in the Dropbox folder and moves the file there.
    Box->setChecked(true);
    QCOMPARE(fmMain->PrefsPath, Local());
    QCOMPARE(Choose("btnPrefsLocationDropBox", Dropbox), Dropbox);
    QCOMPARE(fmMain->PrefsPath, Dropbox + QLatin1Char('/'));
    QVERIFY(QFile::exists(Dropbox + QLatin1Char('/') + PrefsName));
    QCOMPARE(LogMessages(fmMain).last(),
             QStringLiteral("Preferences Path Changed to: ") + Dropbox + QLatin1Char('/'));
}

void TestPreferences::BackupCopiesTheFile() {
    Start();
    fmMain->Shares.append(FullShare());
    QVERIFY(fmMain->SavePreferences(true));
    const QString Target = ConfigHome->path() + QStringLiteral("/home/My Backup.txt");
    QString Offered;
    QStringList Filters;
    QObject Owner;
    WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
        QCOMPARE(Dialog->objectName(), QStringLiteral("BackupSettingsDialog"));
        QCOMPARE(Dialog->windowTitle(), QStringLiteral("Save Settings backup as"));
        Offered = Dialog->selectedFiles().value(0);
        Filters = Dialog->nameFilters();
        ChooseInDialog(Dialog, Target);
    });
    Find<QPushButton>(fmMain, "btnBackupSettings")->click();
    QCOMPARE(QFileInfo(Offered).fileName(), QStringLiteral("Drovana Settings Backup.txt"));
    QCOMPARE(Filters, fmMain->RestoreSettingsDialog->nameFilters());
    QVERIFY(Filters.value(0).contains(QStringLiteral("*.txt")) &&
            Filters.value(0).contains(QStringLiteral("*.Drovana")));
    QCOMPARE(ReadBytes(Target), ReadBytes(LocalFile()));
    QCOMPARE(ModeOf(Target), 0600);
}

void TestPreferences::BackupWithoutFileShowsTheError() {
    Start();
    QFile::remove(LocalFile());
    TSeenMessage Seen;
    SetSheetDialogAnswerer(Answer(Seen, QStringLiteral("OK")));
    bool FileDialogShown = false;
    QObject Owner;
    WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
        FileDialogShown = true;
        Dialog->reject();
    });
    fmMain->btnBackupSettingsClick();
    QCOMPARE(Seen.Count, 1);
    QCOMPARE(Seen.Title, QStringLiteral("Drovana Config files Error"));
    QCOMPARE(Seen.Text, QStringLiteral("For unclear reasons at least once config file cannot be found.\n"
                                       "Aborting backup procedure."));
    QVERIFY(!FileDialogShown);
}

void TestPreferences::RestoreKeepsTheReplacedFile() {
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    WriteBytes(Custom + PrefsName, "[Location]\nPath=" + Custom.toUtf8() + "\n");
    WriteBytes(LocalFile(), "[Location]\nPath=" + Custom.toUtf8() + "\n");
    Start();
    QCOMPARE(fmMain->PrefsPath, Custom);
    fmMain->Shares.append(FullShare());
    QVERIFY(fmMain->SavePreferences(true));
    const QByteArray Replaced = ReadBytes(Custom + PrefsName);

    // A backup made on another computer, whose file lived elsewhere.
    const QString Backup = ConfigHome->path() + QStringLiteral("/home/Drovana Settings Backup.txt");
    WriteBytes(Backup, "[Location]\nPath=/Users/other/Dropbox/\n\n[Info]\nShareCount=1\n\n[Share_1]\n"
                       "ShareGUID={B1}\nMenuName=restored share\n");
    QObject Owner;
    WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
        QCOMPARE(Dialog->objectName(), QStringLiteral("RestoreSettingsDialog"));
        QCOMPARE(Dialog->windowTitle(), QStringLiteral("Restore Settings File"));
        ChooseInDialog(Dialog, Backup);
    });
    Find<QPushButton>(fmMain, "btnRestoreSettings")->click();

    QCOMPARE(fmMain->PrefsPath, Custom);
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("restored share"));
    const QByteArray Head = "[Location]\nPath=" + Custom.toUtf8() + "\n";
    for (const QString& File : QStringList{LocalFile(), Custom + PrefsName}) {
        const QByteArray Restored = ReadBytes(File);
        QVERIFY2(Restored.startsWith(Head), File.toUtf8());
        QVERIFY(Restored.contains("MenuName=restored share"));
        // The files the restore replaced are the backups.
        QCOMPARE(ReadBytes(File + QStringLiteral(".bak")), Replaced);
    }
    // And they stay beside them for good, whatever saves follow.
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(fmMain->SavePreferences(true));
    for (const QString& Folder : QStringList{Local(), Custom}) {
        const QStringList Kept = FilesStartingWith(Folder, PrefsName + QStringLiteral(".before-restore-"));
        QCOMPARE(Kept.size(), 1);
        QVERIFY(
            QRegularExpression(QStringLiteral("^Drovana\\.Preferences\\.ini\\.before-restore-\\d{8}-\\d{6}$"))
                .match(Kept[0])
                .hasMatch());
        QCOMPARE(ReadBytes(Folder + Kept[0]), Replaced);
        QCOMPARE(ModeOf(Folder + Kept[0]), 0600);
    }
}

void TestPreferences::RestoreFailureShowsTheError() {
    Start();
    const QString Backup = ConfigHome->path() + QStringLiteral("/home/backup.Drovana");
    WriteBytes(Backup, "[Info]\nShareCount=0\n");
    const QByteArray Before = ReadBytes(LocalFile());
    TSeenMessage Seen;
    SetSheetDialogAnswerer(Answer(Seen, QStringLiteral("OK")));
    QObject Owner;
    WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) { ChooseInDialog(Dialog, Backup); });
    SetAtomicWriteFaultForTesting(
        [](TAtomicWriteStep At, const QString&) { return At == TAtomicWriteStep::Rename; });
    fmMain->btnRestoreSettingsClick();
    SetAtomicWriteFaultForTesting(nullptr);
    QCOMPARE(Seen.Count, 1);
    QCOMPARE(Seen.Title, QStringLiteral("Drovana Restore Error"));
    QCOMPARE(Seen.Text, QStringLiteral("For unclear reasons access to the restore file failed.\n"
                                       "Aborting restore procedure."));
    QCOMPARE(ReadBytes(LocalFile()), Before);
}

void TestPreferences::RestoreFromTheBackupCopy() {
    Start();
    fmMain->Shares.append(FullShare());
    QVERIFY(fmMain->SavePreferences(true));
    const QByteArray Previous = ReadBytes(LocalFile());
    fmMain->Shares.clear();
    QVERIFY(fmMain->SavePreferences(true));
    const QByteArray Current = ReadBytes(LocalFile());
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), Previous);

    // The ".bak" itself is chosen: it must not be replaced before it is read.
    QObject Owner;
    WhenModal<QFileDialog>(
        &Owner, [&](QFileDialog* Dialog) { ChooseInDialog(Dialog, LocalFile() + QStringLiteral(".bak")); });
    fmMain->btnRestoreSettingsClick();

    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].ShareGUID, FullShare().ShareGUID);
    QVERIFY(ReadBytes(LocalFile()).contains(QByteArray("ShareGUID=").append(FullShare().ShareGUID.toUtf8())));
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), Current);
}

void TestPreferences::DamagedFilesLoseNothing_data() {
    QTest::addColumn<QString>("Fixture");
    QTest::addColumn<QStringList>("Expected");
    QTest::addColumn<bool>("KeepsCopy");
    QTest::addColumn<QString>("Finding");
    const QStringList All = {QStringLiteral("anna/p@ss wörd"), QStringLiteral("bert/s3cret!"),
                             QStringLiteral("carla/längeres Passwort 42")};
    QTest::newRow("ShareCount below zero")
        << "sharecount-negative.ini" << All << true
        << "  - ShareCount \"-1\" is not a number of shares; loading the 3 share sections present";
    QTest::newRow("ShareCount not a number")
        << "sharecount-not-a-number.ini" << All << true
        << "  - ShareCount \"three\" is not a number of shares; loading the 3 share sections present";
    QTest::newRow("ShareCount below the sections")
        << "sharecount-below-sections.ini" << All.mid(0, 2) << true << "    - section [Share_3] is not read";
    QTest::newRow("byte-order mark before [Info]") << "bom-info-first.ini" << All << false << QString();
    QTest::newRow("value not UTF-8") << "value-not-utf8.ini" << All << true
                                     << "    - Share_2/MenuName holds bytes that are not UTF-8 text";
    QTest::newRow("WOLDelay out of range")
        << "wol-delay-out-of-range.ini" << All << true << "    - Share_1/WOLDelay = 999999 is read as 900";
    QTest::newRow("lines that are not read")
        << "lines-not-read.ini" << All << true << "    - line 12: key QuickUnmount again";
    QTest::newRow("share numbers with a gap")
        << "share-numbers-with-a-gap.ini" << All << true
        << "    - there is no section [Share_2], so the shares after it are numbered anew";
}

// Loaded and saved twice, as a start and two closes of the window would: every share and credential
// is still there, and what could not be read is kept, as found, for good.
void TestPreferences::DamagedFilesLoseNothing() {
    QFETCH(QString, Fixture);
    QFETCH(QStringList, Expected);
    QFETCH(bool, KeepsCopy);
    QFETCH(QString, Finding);
    const QByteArray Input = Golden(Fixture, Local());
    WriteBytes(LocalFile(), Input);
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QCOMPARE(Credentials(), Expected);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("Projects"));
    QCOMPARE(fmMain->Shares[0].ShareGUID, QStringLiteral("{0A000000-0000-0000-0000-000000000001}"));
    QVERIFY(!fmMain->QuickUnmount);
    if (!Finding.isEmpty())
        QVERIFY2(Logged(Finding) || LoggedUntimed(Finding),
                 qPrintable(LogLines(fmMain).join(QLatin1Char('\n'))));
    QCOMPARE(Logged(QStringLiteral(
                 "  - Not all of the file could be read as it stands; it is kept as found before "
                 "it is next saved:")),
             KeepsCopy);

    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(fmMain->SavePreferences(true));
    Restart();
    QCOMPARE(Credentials(), Expected);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("Projects"));
    QVERIFY(!fmMain->QuickUnmount);
    // What the saves wrote reads whole.
    QVERIFY(!Logged(QStringLiteral("  - Not all of the file could be read as it stands; it is kept as found "
                                   "before it is next saved:")));

    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), KeepsCopy ? 1 : 0);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences kept as found"), Told), KeepsCopy ? 1 : 0);
    if (!KeepsCopy)
        return;
    QVERIFY2(QRegularExpression(QStringLiteral("^Drovana\\.Preferences\\.ini\\.unread-\\d{8}-\\d{6}$"))
                 .match(Kept[0])
                 .hasMatch(),
             qPrintable(Kept[0]));
    QCOMPARE(ReadBytes(Local() + Kept[0]), Input);
    QCOMPARE(ModeOf(Local() + Kept[0]), 0600);
}

void TestPreferences::KeptCopyIsNeverReplaced() {
    const QByteArray First = Golden(QStringLiteral("sharecount-negative.ini"), Local());
    const QByteArray Second = Golden(QStringLiteral("lines-not-read.ini"), Local());
    WriteBytes(LocalFile(), First);
    Start();
    QVERIFY(fmMain->SavePreferences(true));
    // Damaged once more, within the same second or not.
    WriteBytes(LocalFile(), Second);
    Restart();
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(fmMain->SavePreferences(true));
    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 2);
    QList<QByteArray> Contents = {ReadBytes(Local() + Kept[0]), ReadBytes(Local() + Kept[1])};
    QVERIFY(Contents.contains(First));
    QVERIFY(Contents.contains(Second));
    QCOMPARE(fmMain->Shares.size(), 3);
}

void TestPreferences::LeftoverTemporaryFilesAreRemoved() {
    WriteBytes(LocalFile(), Golden(QStringLiteral("shares.ini"), Local()));
    // What a save killed between writing and renaming leaves, with enciphered credentials inside.
    const QStringList Ours = {QStringLiteral(".Drovana.Preferences.ini.Ab12Cd"),
                              QStringLiteral(".Drovana.Preferences.ini.bak.x9Y8z7")};
    // Files that only look alike stay.
    const QStringList Others = {QStringLiteral(".Drovana.Preferences.ini.notes"),
                                QStringLiteral(".Drovana.Preferences.ini.Zz12Cd.txt"),
                                QStringLiteral(".Other.ini.Ab12Cd")};
    for (const QString& Name : Ours + Others) {
        WriteBytes(Local() + Name, "[Share_1]\nPassword=x\n");
        QFile::setPermissions(Local() + Name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Not made by a save: readable by others.
    const QString UserFile = QStringLiteral(".Drovana.Preferences.ini.Mine12");
    WriteBytes(Local() + UserFile, "mine");
    QFile::setPermissions(Local() + UserFile,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    Start();
    for (const QString& Name : Ours) {
        QVERIFY2(!QFile::exists(Local() + Name), qPrintable(Name));
        QVERIFY(Logged(QStringLiteral("  - Removed the leftover of an interrupted save: ") + Local() + Name));
    }
    for (const QString& Name : Others + QStringList{UserFile})
        QVERIFY2(QFile::exists(Local() + Name), qPrintable(Name));
    QCOMPARE(fmMain->Shares.size(), 3);

    // A save removes them too.
    WriteBytes(Local() + Ours[0], "left");
    QFile::setPermissions(Local() + Ours[0], QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(!QFile::exists(Local() + Ours[0]));
}

void TestPreferences::BackupsAreOwnerOnly() {
    const QByteArray Original = Golden(QStringLiteral("shares.ini"), Local());
    WriteBytes(LocalFile(), Original);
    QVERIFY(QFile::setPermissions(LocalFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(ModeOf(LocalFile()), 0644);
    Start();
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), Original);
    QCOMPARE(ModeOf(LocalFile() + QStringLiteral(".bak")), 0600);
    QCOMPARE(ModeOf(LocalFile()), 0600);
}

void TestPreferences::FailedMergeLeavesNoFileInItsWay() {
    WriteBytes(Local() + QStringLiteral("Location.ini"), "[Location]\nPath=" + Local().toUtf8() + "\n");
    WriteBytes(Local() + QStringLiteral("Drovana.ini"), "[Application]\nQuickUnmount=0\n");
    // A folder in the place of an old file cannot be read.
    QVERIFY(QDir().mkpath(Local() + QStringLiteral("NetworkShares.ini")));
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QVERIFY(!QFile::exists(LocalFile()));
    QCOMPARE(LogMessages(fmMain)
                 .filter(QStringLiteral("- FAILURE: Unable to merge the older preferences version: "
                                        "Unable to read "))
                 .size(),
             1);
    QVERIFY(!Logged(QStringLiteral("- No old preferences found. Creating blank Preferences (") + LocalFile() +
                    QLatin1Char(')')));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not merged"), Told), 1);
    // The start went on.
    QVERIFY(Logged(QStringLiteral("Loading Preferences (") + LocalFile() + QLatin1Char(')')));
    // Nothing is written in the merged file's place.
    QVERIFY(!fmMain->SavePreferences(true));
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    fmMain->hide();
    QVERIFY(!QFile::exists(LocalFile()));

    // Once the old file can be read, the next start merges it.
    QVERIFY(QDir(Local() + QStringLiteral("NetworkShares.ini")).removeRecursively());
    WriteBytes(Local() + QStringLiteral("NetworkShares.ini"),
               "[Info]\nShareCount=1\n[Share_1]\nMenuName=old share\n");
    Restart();
    QVERIFY(Logged(QStringLiteral("- Found older preferences version.")));
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("old share"));
    QVERIFY(!fmMain->QuickUnmount);
    QVERIFY(fmMain->SavePreferences(true));
}

void TestPreferences::UndecipherablePasswordOpensForTheAdministrator_data() {
    QTest::addColumn<QStringList>("Allowed");
    QTest::addColumn<bool>("AuthorityThere");
    QTest::addColumn<bool>("Opens");
    QTest::newRow("administrator authorised")
        << QStringList{QStringLiteral("org.freedesktop.policykit.exec")} << true << true;
    QTest::newRow("another right only")
        << QStringList{QStringLiteral("org.freedesktop.login1.reboot")} << true << false;
    QTest::newRow("not authorised") << QStringList() << true << false;
    QTest::newRow("no authority") << QStringList() << false << false;
}

void TestPreferences::UndecipherablePasswordOpensForTheAdministrator() {
    QFETCH(QStringList, Allowed);
    QFETCH(bool, AuthorityThere);
    QFETCH(bool, Opens);
    DROVANA_REQUIRE(AuthorityStarted.Ok, AuthorityStarted.Reason);
    const E2E::TStartResult Started = Authority.Start();
    QVERIFY2(Started.Ok, qPrintable(Started.Reason));
    QVERIFY(Authority.Allow(Allowed));
    if (!AuthorityThere)
        Authority.StopAuthority();
    WriteBytes(LocalFile(), "[Location]\nPath=" + Local().toUtf8() + "\n[Application]\nSecretSauce=" +
                                EncryptString(QByteArray("OtherKey"), QByteArray("11other password")) + "\n");
    Start();
    bool PasswordAsked = false;
    TSeenMessage Seen;
    SetSheetDialogAnswerer(Answer(Seen, QStringLiteral("OK")));
    {
        QObject Owner;
        WhenModal<TpwdDialog>(&Owner, [&](TpwdDialog* Dialog) {
            PasswordAsked = true;
            Dialog->reject();
        });
        fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Admin);
    }
    // Nobody can type a password that cannot be read.
    QVERIFY(!PasswordAsked);
    const QString AskedAdministrator = QStringLiteral(
        "The stored password cannot be deciphered: asking for an administrator to open Preferences");
    QVERIFY(Logged(AskedAdministrator));
    QCOMPARE(LogMessages(fmMain).filter(QStringLiteral("Administrator check failed")).size(),
             AuthorityThere ? 0 : 1);
    QCOMPARE(fmMain->isVisible(), Opens);
    QCOMPARE(Seen.Count, Opens ? 0 : 1);
    if (!Opens) {
        QVERIFY(Seen.Text.startsWith(
            QStringLiteral("The stored password cannot be read, so only an administrator "
                           "can open Preferences to set a new one.")));
        return;
    }
    // The administrator sets a new password; from then on that password opens the window.
    fmMain->AppPassword = QStringLiteral("n3w");
    fmMain->hide();
    QCOMPARE(TIniFile(LocalFile())
                 .ReadString(QStringLiteral("Application"), QStringLiteral("SecretSauce"), QString()),
             Enciphered(QStringLiteral("11n3w")));
    Restart();
    QObject Owner;
    WhenModal<TpwdDialog>(&Owner, [&](TpwdDialog* Dialog) {
        PasswordAsked = true;
        Find<QLineEdit>(Dialog, "edPassword")->setText(QStringLiteral("n3w"));
        QTest::mouseClick(Find<QPushButton>(Dialog, "btnOK"), Qt::LeftButton);
    });
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Admin);
    QVERIFY(PasswordAsked);
    QVERIFY(fmMain->isVisible());
    QVERIFY(!Logged(AskedAdministrator));
}

void TestPreferences::UndecipheredCredentialsAreNotSent() {
    WriteBytes(LocalFile(),
               "[Location]\nPath=" + Local().toUtf8() +
                   "\n[Info]\nShareCount=2\n[Share_1]\nShareGUID={C1}\nMenuName=Office NAS\n"
                   "URL=127.0.0.1\nShareType=stSMB\nUseLogin=1\nUsername=" +
                   EncryptString(QByteArray("OtherKey"), QByteArray("dora")) +
                   "\nPassword=" + EncryptString(QByteArray("OtherKey"), QByteArray("d0ra's pass")) +
                   "\n[Share_2]\nShareGUID={C2}\nMenuName=Archive\nURL=127.0.0.1\nShareType=stSMB\n"
                   "UseLogin=1\nUsername=" +
                   Enciphered(QStringLiteral("anna")).toLatin1() +
                   "\nPassword=" + EncryptString(QByteArray("OtherKey"), QByteArray("d0ra's pass")) + "\n");
    Start();
    QCOMPARE(fmMain->Shares.size(), 2);
    QCOMPARE(fmMain->Shares[1].Username, QStringLiteral("anna"));
    fmMain->NetworkOffline = false;
    const qsizetype Told = Notifications.Delivered.size();
    fmMain->MountShare(true, fmMain->Shares[0]);
    fmMain->MountShareWithFallback(fmMain->Shares[1], true);
    QVERIFY(
        Logged(QStringLiteral("Mounting \"Office NAS\" refused: its stored user name and password could not "
                              "be deciphered (was the file written under another cipher key?). Enter it "
                              "again in the share editor.")));
    QVERIFY(
        Logged(QStringLiteral("Mounting \"Archive\" refused: its stored password could not be deciphered "
                              "(was the file written under another cipher key?). Enter it again in the share "
                              "editor.")));
    QVERIFY(LogMessages(fmMain).filter(QStringLiteral("Trying to mount")).isEmpty());
    QCOMPARE(NotificationsWith(QStringLiteral("Mounting failed"), Told), 2);
    QVERIFY(
        Notifications.Delivered.last().Text.startsWith(QStringLiteral("\"Archive\": the stored password")));
    QVERIFY(!fmMain->Shares[0].IsMounted);
}

void TestPreferences::RestoreRefusesOtherFiles_data() {
    QTest::addColumn<QByteArray>("Chosen");
    QTest::newRow("plain text") << QByteArray("Shopping list\nmilk\n");
    QTest::newRow("only a location") << QByteArray("[Location]\nPath=/home/other/\n");
    QTest::newRow("Info without ShareCount") << QByteArray("[Info]\nFormatVersion=3\n");
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11);
}

void TestPreferences::RestoreRefusesOtherFiles() {
    QFETCH(QByteArray, Chosen);
    Start();
    fmMain->Shares.append(FullShare());
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(fmMain->SavePreferences(true));
    const QByteArray Before = ReadBytes(LocalFile());
    const QByteArray BackupBefore = ReadBytes(LocalFile() + QStringLiteral(".bak"));
    const QString Backup = ConfigHome->path() + QStringLiteral("/home/notes.txt");
    WriteBytes(Backup, Chosen);
    TSeenMessage Seen;
    SetSheetDialogAnswerer(Answer(Seen, QStringLiteral("OK")));
    QObject Owner;
    WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) { ChooseInDialog(Dialog, Backup); });
    fmMain->btnRestoreSettingsClick();
    QCOMPARE(Seen.Count, 1);
    QCOMPARE(Seen.Title, QStringLiteral("Drovana Restore Error"));
    QCOMPARE(Seen.Text,
             QStringLiteral("The chosen file is not a Drovana preferences file:\n") + Backup +
                 QStringLiteral("\n\nNothing was restored; your settings and shares are unchanged."));
    QCOMPARE(ReadBytes(LocalFile()), Before);
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), BackupBefore);
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].ShareGUID, FullShare().ShareGUID);
    QVERIFY(FilesStartingWith(Local(), PrefsName + QStringLiteral(".before-restore-")).isEmpty());
    // Closing the window saves what is in memory, which is still every share.
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    fmMain->hide();
    QVERIFY(ReadBytes(LocalFile())
                .contains(QByteArray(QByteArray("ShareGUID=") + FullShare().ShareGUID.toUtf8())));
}

void TestPreferences::RefusedWhileAMountRuns_data() {
    QTest::addColumn<QString>("Command");
    QTest::newRow("restore, before its dialog") << QStringLiteral("restore");
    QTest::newRow("restore, while its dialog is open") << QStringLiteral("restore-dialog");
    QTest::newRow("loading the preferences found") << QStringLiteral("found");
}

void TestPreferences::RefusedWhileAMountRuns() {
    QFETCH(QString, Command);
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QByteArray Found = "[Location]\nPath=" + Custom.toUtf8() +
                             "\n\n[Info]\nShareCount=1\n\n[Share_1]\nShareGUID={F1}\nMenuName=found share\n";
    WriteBytes(Custom + PrefsName, Found);
    const QString Backup = ConfigHome->path() + QStringLiteral("/home/Drovana Settings Backup.txt");
    WriteBytes(Backup, "[Info]\nShareCount=1\n\n[Share_1]\nShareGUID={B1}\nMenuName=restored share\n");
    Start();
    fmMain->Shares.append(FullShare());
    QVERIFY(fmMain->SavePreferences(true));
    const QByteArray Before = ReadBytes(LocalFile());
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);

    QStringList Titles;
    QStringList Texts;
    bool FileDialogShown = false;
    QObject Owner;
    if (Command == QLatin1String("found")) {
        SetSheetDialogAnswerer([&](QMessageBox& Box) -> QAbstractButton* {
            Titles.append(Box.windowTitle());
            Texts.append(Box.text());
            // A mount starts while the question is open.
            fmMain->MountOperationsInProgress = 1;
            for (QAbstractButton* Button : Box.buttons())
                if (Button->text() == QLatin1String("Yes") || Button->text() == QLatin1String("OK"))
                    return Button;
            return nullptr;
        });
        Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->setText(Custom);
        Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->setChecked(true);
        QVERIFY(!Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->isChecked());
        QVERIFY(Find<QCheckBox>(fmMain, "cbCustomPrefsLocation")->isEnabled());
        QCOMPARE(Titles, QStringList(2, QStringLiteral("Preferences File Found")));
        QCOMPARE(Texts.value(1),
                 QStringLiteral("A share is being mounted or unmounted right now, so the preferences "
                                "found cannot be loaded.\nPlease choose the folder again when it "
                                "has finished."));
        QCOMPARE(fmMain->PrefsPath, Local());
        QCOMPARE(ReadBytes(Custom + PrefsName), Found);
    } else {
        SetSheetDialogAnswerer([&](QMessageBox& Box) -> QAbstractButton* {
            Titles.append(Box.windowTitle());
            Texts.append(Box.text());
            return Box.buttons().value(0);
        });
        if (Command == QLatin1String("restore"))
            fmMain->MountOperationsInProgress = 1;
        WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
            FileDialogShown = true;
            fmMain->MountOperationsInProgress = 1;
            ChooseInDialog(Dialog, Backup);
        });
        fmMain->btnRestoreSettingsClick();
        QCOMPARE(FileDialogShown, Command != QLatin1String("restore"));
        QCOMPARE(Titles, QStringList{QStringLiteral("Drovana Restore Error")});
        QCOMPARE(Texts.value(0), QStringLiteral("A share is being mounted or unmounted right now.\n"
                                                "Please restore the settings when it has finished."));
        QVERIFY(FilesStartingWith(Local(), PrefsName + QStringLiteral(".before-restore-")).isEmpty());
    }
    fmMain->MountOperationsInProgress = 0;
    QCOMPARE(ReadBytes(LocalFile()), Before);
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].ShareGUID, FullShare().ShareGUID);
}

void TestPreferences::PageSwitchOfTheShareEditor() {
    Start();
    fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences);
    auto* Editor = Find<QTabWidget>(fmMain, "pcShareSettings");
    Editor->show();
    auto* Advanced = Find<QWidget>(fmMain, "tsAdvancedShareSettings");
    auto* WakeOnLAN = Find<QCheckBox>(fmMain, "cbWakeOnLAN");
    auto* Label = Find<QLabel>(fmMain, "lblAdvOptions_WOL");
    auto* Basic = Find<QPushButton>(fmMain, "btnGotoBasicSettings");
    auto* ToAdvanced = Find<QPushButton>(fmMain, "btnGotoAdvancedSettings");

    fmMain->btnChangeSettingsTypeClick(Label);
    QCOMPARE(Editor->currentWidget(), Advanced);
    QVERIFY(WakeOnLAN->font().bold());
    QTRY_VERIFY(WakeOnLAN->hasFocus());
    fmMain->btnChangeSettingsTypeClick(Basic);
    QCOMPARE(Editor->currentWidget()->objectName(), QStringLiteral("tsBasicShareSettings"));
    WakeOnLAN->setFont(QFont());
    fmMain->btnChangeSettingsTypeClick(ToAdvanced);
    QCOMPARE(Editor->currentWidget(), Advanced);
    QVERIFY(!WakeOnLAN->font().bold());
}

void TestPreferences::StartAtLoginShowsTheLoginItem() {
    // The stored choice is off, and the desktop has no entry: the box is unticked.
    WriteBytes(LocalFile(), "[Location]\nPath=" + Local().toUtf8() + "\n[Application]\nAutoRun=0\n");
    Start();
    QVERIFY(!Find<QCheckBox>(fmMain, "cbPrefs_AutoRun")->isChecked());
    QVERIFY(!fmMain->AutoRun);
    // An entry made meanwhile outside the program is what the box shows at the next start.
    QVERIFY(AddLoginItem());
    Restart();
    QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_AutoRun")->isChecked());
    QVERIFY(fmMain->AutoRun);
    QVERIFY(RemoveLoginItem());
}

void TestPreferences::LinksInTheLocalFolder_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<bool>("Followed");
    QTest::addColumn<QString>("Reason");
    QTest::newRow("to a file of your own") << "own" << true << QString();
    QTest::newRow("to another user's file") << "other owner" << false << "belongs to another user (uid 4242)";
    QTest::newRow("to a file every user may write") << "writable" << false << "may be written by other users";
    QTest::newRow("to nothing") << "nothing" << false << "does not exist";
    QTest::newRow("to /dev/zero") << "/dev/zero" << false << "is a device";
}

// Settings kept with the user's other dotfiles: the link is followed to a file of the user's own,
// written through, and its backup made beside that file. A link to anything else is neither read
// nor replaced.
void TestPreferences::LinksInTheLocalFolder() {
    QFETCH(QString, Kind);
    QFETCH(bool, Followed);
    QFETCH(QString, Reason);
    if (Kind == QLatin1String("other owner"))
        DROVANA_REQUIRE(geteuid() == 0, QStringLiteral("root, to give a file to another user"));
    const QString Dotfiles = ConfigHome->path() + QStringLiteral("/home/dotfiles/");
    QDir().mkpath(Dotfiles);
    const bool File = Kind != QLatin1String("nothing") && Kind != QLatin1String("/dev/zero");
    const QString Target =
        Kind == QLatin1String("/dev/zero") ? Kind : Dotfiles + QStringLiteral("drovana.ini");
    const QByteArray Original = Golden(QStringLiteral("shares.ini"), Local());
    if (File)
        WriteBytes(Target, Original);
    if (Kind == QLatin1String("other owner"))
        GiveToOtherUser(Target);
    if (Kind == QLatin1String("writable"))
        SetMode(Target, 0666);
    MakeLink(Target, LocalFile());
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QCOMPARE(LinkAt(LocalFile()), Target);
    const QStringList OnlyTheLink = {PrefsName};
    if (Followed) {
        QCOMPARE(fmMain->Shares.size(), 3);
        fmMain->Shares.removeLast();
        QVERIFY(fmMain->SavePreferences(true));
        QCOMPARE(LinkAt(LocalFile()), Target);
        QVERIFY(ReadBytes(Target).contains("\nShareCount=2\n"));
        QCOMPARE(ReadBytes(Target + QStringLiteral(".bak")), Original);
        QCOMPARE(FilesStartingWith(Local(), PrefsName), OnlyTheLink);
        Restart();
        QCOMPARE(fmMain->Shares.size(), 2);
        // Changed by another program: that version is kept beside the target too.
        const QByteArray Theirs = ReadBytes(Target) + "; edited in the dotfiles\n";
        WriteBytes(Target, Theirs);
        QVERIFY(fmMain->SavePreferences(true));
        QCOMPARE(LinkAt(LocalFile()), Target);
        const QStringList Kept =
            FilesStartingWith(Dotfiles, QStringLiteral("drovana.ini.changed-elsewhere-"));
        QCOMPARE(Kept.size(), 1);
        QCOMPARE(ReadBytes(Dotfiles + Kept[0]), Theirs);
        QCOMPARE(FilesStartingWith(Local(), PrefsName), OnlyTheLink);
        return;
    }
    QVERIFY(fmMain->Shares.isEmpty());
    const QString Refused = QStringLiteral("  - FAILURE: Unable to read ") + LocalFile() +
                            QStringLiteral(": it is a symbolic link to ") + Target +
                            QStringLiteral(", which ") + Reason;
    QVERIFY2(LogMessages(fmMain).filter(Refused).size() == 1, qPrintable(LogLines(fmMain).join(u'\n')));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not loaded"), Told), 1);
    QVERIFY(!fmMain->SavePreferences(true));
    QCOMPARE(LogMessages(fmMain).filter(QStringLiteral("  - FAILURE: Not saved: ") + LocalFile()).size(), 1);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not saved"), Told), 1);
    QCOMPARE(LinkAt(LocalFile()), Target);
    QCOMPARE(FilesStartingWith(Local(), PrefsName), OnlyTheLink);
    QCOMPARE(QDir(Dotfiles).entryList(QDir::Files | QDir::Hidden | QDir::System),
             File ? QStringList{QStringLiteral("drovana.ini")} : QStringList());
    if (File)
        QCOMPARE(ReadBytes(Target), Original);
}

void TestPreferences::ChosenFolderTakesNoLinks_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<QString>("Reason");
    QTest::newRow("link to a private key") << "link"
                                           << "is a symbolic link";
    QTest::newRow("hard link to a private key") << "hard link"
                                                << "has more than one name (a hard link)";
    QTest::newRow("named pipe") << "pipe"
                                << "is a named pipe";
}

// A synced folder can be filled by other computers: a link there would carry the private file it
// names into the folder as a backup copy, and a pipe would hold the start. Neither is read or
// copied; the local copy of the preferences serves instead.
void TestPreferences::ChosenFolderTakesNoLinks() {
    QFETCH(QString, Kind);
    QFETCH(QString, Reason);
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QString Chosen = Custom + PrefsName;
    const QString Key = ConfigHome->path() + QStringLiteral("/home/.ssh/id_rsa");
    const QByteArray Secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot for the synced folder\n";
    WriteBytes(Key, Secret);
    QDir().mkpath(Custom);
    std::unique_ptr<TPipeWriter> Writer;
    if (Kind == QLatin1String("link")) {
        MakeLink(Key, Chosen);
    } else if (Kind == QLatin1String("hard link")) {
        QCOMPARE(link(QFile::encodeName(Key).constData(), QFile::encodeName(Chosen).constData()), 0);
    } else {
        QCOMPARE(mkfifo(QFile::encodeName(Chosen).constData(), 0600), 0);
        Writer = std::make_unique<TPipeWriter>(Chosen);
    }
    // The local copy of the custom file, as a save while roaming leaves it.
    WriteBytes(LocalFile(), Golden(QStringLiteral("shares.ini"), Custom));
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QCOMPARE(fmMain->PrefsPath, Local());
    QCOMPARE(fmMain->Shares.size(), 3);
    QVERIFY(Logged(QStringLiteral("- Roaming: Preferences are not read from ") + Chosen + QLatin1Char(' ') +
                   Reason + QStringLiteral("; the local copy is used, and nothing is saved over it.")));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not loaded"), Told), 1);
    QVERIFY(fmMain->SavePreferences(true));

    // Choosing that folder again is refused too (the file's password protects the menu item).
    fmMain->show();
    TSeenMessage Seen;
    SetSheetDialogAnswerer(Answer(Seen, QStringLiteral("OK")));
    Find<QLineEdit>(fmMain, "edCustomPrefsLocation")->setText(Custom);
    auto* Box = Find<QCheckBox>(fmMain, "cbCustomPrefsLocation");
    Box->setChecked(true);
    QCOMPARE(Seen.Count, 1);
    QCOMPARE(Seen.Title, QStringLiteral("Preferences Folder Not Used"));
    QVERIFY(Seen.Text.contains(Chosen + QLatin1Char(' ') + Reason));
    QVERIFY(!Box->isChecked());
    QCOMPARE(fmMain->PrefsPath, Local());
    fmMain->hide();

    // The synced folder holds what it held, and nothing of the key but the second name itself;
    // nothing was read from it: the key was loaded as no preferences.
    QCOMPARE(QDir(Custom).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{PrefsName});
    QCOMPARE(FilesHolding(Custom, "PRIVATE KEY"),
             Kind == QLatin1String("hard link") ? QStringList{PrefsName} : QStringList());
    QVERIFY(!Logged(QStringLiteral("Loading Preferences (") + Chosen + QLatin1Char(')')));
    QCOMPARE(ReadBytes(Key), Secret);
    if (Writer)
        QVERIFY(!Writer->WasRead());
    else if (Kind == QLatin1String("link"))
        QCOMPARE(LinkAt(Chosen), Key);
    struct stat Info {};
    QCOMPARE(stat(QFile::encodeName(Key).constData(), &Info), 0);
    QCOMPARE(Info.st_nlink, nlink_t(Kind == QLatin1String("hard link") ? 2 : 1));
}

void TestPreferences::OthersFilesAreNotLoaded_data() {
    QTest::addColumn<bool>("InChosenFolder");
    QTest::addColumn<QString>("Setup");
    QTest::addColumn<bool>("Loaded");
    QTest::addColumn<QString>("Reason");
    for (const bool Chosen : {false, true}) {
        const char* Where = Chosen ? "chosen folder: " : "local folder: ";
        QTest::addRow("%sanother user's file", Where)
            << Chosen << "other owner" << false << "belongs to another user (uid 4242)";
        QTest::addRow("%sa file every user may write", Where)
            << Chosen << "writable" << false << "may be written by other users";
        // Mode 0660 with another user in the group, as umask 002 in a shared setgid folder leaves it.
        QTest::addRow("%sa file its group may write", Where)
            << Chosen << "group writable" << false << "may be written by other users";
        QTest::addRow("%sa folder every user may change", Where)
            << Chosen << "open folder" << false << "which other users may change";
        QTest::addRow("%sa folder its group may change", Where)
            << Chosen << "group folder" << false << "which other users may change";
        QTest::addRow("%sa sticky folder every user may write", Where)
            << Chosen << "sticky folder" << true << QString();
        QTest::addRow("%sa sticky folder its group may write", Where)
            << Chosen << "sticky group folder" << true << QString();
    }
}

// Whoever can change the preference file can run programs as the user (a script after a mount,
// sshfs options), so a file that others own or may change is not loaded, and nothing is saved
// over it.
void TestPreferences::OthersFilesAreNotLoaded() {
    QFETCH(bool, InChosenFolder);
    QFETCH(QString, Setup);
    QFETCH(bool, Loaded);
    QFETCH(QString, Reason);
    if (Setup == QLatin1String("other owner"))
        DROVANA_REQUIRE(geteuid() == 0, QStringLiteral("root, to give a file to another user"));
    const QString Folder = InChosenFolder ? ConfigHome->path() + QStringLiteral("/sync/") : Local();
    const QString Shared = Folder + PrefsName;
    const QByteArray Original = Golden(QStringLiteral("shares.ini"), Folder);
    WriteBytes(Shared, Original);
    if (InChosenFolder)
        WriteBytes(LocalFile(), "[Location]\nPath=" + Folder.toUtf8() + "\n");
    if (Setup == QLatin1String("other owner"))
        GiveToOtherUser(Shared);
    if (Setup == QLatin1String("writable"))
        SetMode(Shared, 0666);
    if (Setup == QLatin1String("group writable"))
        SetMode(Shared, 0660);
    if (Setup == QLatin1String("open folder"))
        SetMode(Folder, 0777);
    if (Setup == QLatin1String("group folder"))
        SetMode(Folder, 0770);
    if (Setup == QLatin1String("sticky folder"))
        SetMode(Folder, 01777);
    if (Setup == QLatin1String("sticky group folder"))
        SetMode(Folder, 01770);
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    if (Loaded) {
        QCOMPARE(fmMain->Shares.size(), 3);
        QCOMPARE(fmMain->PrefsPath, Folder);
        QVERIFY(fmMain->SavePreferences(true));
        return;
    }
    QVERIFY(fmMain->Shares.isEmpty());
    QCOMPARE(fmMain->PrefsPath, Local());
    const QString Told1 = InChosenFolder
                              ? QStringLiteral("- Roaming: Preferences are not read from ") + Shared
                              : QStringLiteral("  - FAILURE: Unable to read ") + Shared;
    QVERIFY2(!LogMessages(fmMain).filter(Told1).filter(Reason).isEmpty(),
             qPrintable(LogLines(fmMain).join(u'\n')));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not loaded"), Told), 1);
    // A refused local file is not saved over; a refused custom file leaves the local one to save.
    QCOMPARE(fmMain->SavePreferences(true), InChosenFolder);
    QCOMPARE(ReadBytes(Shared), Original);
    QCOMPARE(FilesStartingWith(Folder, PrefsName), QStringList{PrefsName});
    struct stat Info {};
    QCOMPARE(stat(QFile::encodeName(Shared).constData(), &Info), 0);
    QCOMPARE(Info.st_uid, Setup == QLatin1String("other owner") ? OtherUser : geteuid());
}

// A named pipe at the preference path gives no end of file: the start must not wait for one.
void TestPreferences::NamedPipeDoesNotHoldTheStart() {
    QDir().mkpath(Local());
    QCOMPARE(mkfifo(QFile::encodeName(LocalFile()).constData(), 0600), 0);
    TPipeWriter Writer(LocalFile());
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QVERIFY(fmMain->Shares.isEmpty());
    QVERIFY(Logged(QStringLiteral("  - FAILURE: Unable to read ") + LocalFile() +
                   QStringLiteral(": it is a named pipe. It is not loaded, and nothing is saved over it.")));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not loaded"), Told), 1);
    QVERIFY(!fmMain->SavePreferences(true));
    QVERIFY(!Writer.WasRead());
    struct stat Info {};
    QCOMPARE(lstat(QFile::encodeName(LocalFile()).constData(), &Info), 0);
    QVERIFY(S_ISFIFO(Info.st_mode));
}

void TestPreferences::EmptyFilesAreToldAndKept_data() {
    QTest::addColumn<QByteArray>("Input");
    QTest::addColumn<QString>("Finding");
    QTest::newRow("empty") << QByteArray() << "    - the file is empty";
    QTest::newRow("all zeros") << QByteArray(4096, '\0') << "    - line 1: nothing but control characters";
    QTest::newRow("blank lines") << QByteArray("\n  \n\t\n")
                                 << "    - the file holds nothing but blank lines";
}

// What a crash can leave of a file: its defaults take its place with a word, and it is kept.
void TestPreferences::EmptyFilesAreToldAndKept() {
    QFETCH(QByteArray, Input);
    QFETCH(QString, Finding);
    WriteBytes(LocalFile(), Input);
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QVERIFY(fmMain->Shares.isEmpty());
    QVERIFY(Logged(QStringLiteral(
        "  - Not all of the file could be read as it stands; it is kept as found before it is next saved:")));
    QVERIFY2(LoggedUntimed(Finding), qPrintable(LogLines(fmMain).join(u'\n')));
    QVERIFY(fmMain->SavePreferences(true));
    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(ReadBytes(Local() + Kept[0]), Input);
    QCOMPARE(ModeOf(Local() + Kept[0]), 0600);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences kept as found"), Told), 1);
}

// A file far larger than any preference file (here a sparse one) is not read into memory; it is
// kept under a second name before a save replaces it.
void TestPreferences::FileBeyondTheBoundIsKept() {
    WriteBytes(LocalFile(), "[Info]\nShareCount=0\n");
    QVERIFY(QFile::resize(LocalFile(), MaxSettingsFileSize + 1));
    Start();
    QVERIFY(Logged(QStringLiteral("  - FAILURE: Unable to read ") + LocalFile() +
                   QStringLiteral(": it is larger than %1 bytes, far more than any settings file holds")
                       .arg(MaxSettingsFileSize)));
    QVERIFY(fmMain->SavePreferences(true));
    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(QFileInfo(Local() + Kept[0]).size(), MaxSettingsFileSize + 1);
    QVERIFY(QFileInfo(LocalFile()).size() < 10000);
}

// Another program, or another computer through a synced folder, wrote the file while Drovana
// ran: that version is kept for good before Drovana saves its own over it.
void TestPreferences::ChangedElsewhereIsKept() {
    WriteBytes(LocalFile(), Golden(QStringLiteral("shares.ini"), Local()));
    Start();
    QCOMPARE(fmMain->Shares.size(), 3);
    QVERIFY(ReadBytes(LocalFile()).contains("MenuName=Office"));
    const QByteArray Theirs = ReadBytes(LocalFile()).replace("MenuName=Office", "MenuName=Renamed elsewhere");
    WriteBytes(LocalFile(), Theirs);
    const qsizetype Told = Notifications.Delivered.size();
    QVERIFY(fmMain->SavePreferences(true));
    const QString KeptName = PrefsName + QStringLiteral(".changed-elsewhere-");
    QStringList Kept = FilesStartingWith(Local(), KeptName);
    QCOMPARE(Kept.size(), 1);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Drovana\\.Preferences\\.ini\\.changed-elsewhere-\\d{8}-\\d{6}$"))
            .match(Kept[0])
            .hasMatch(),
        qPrintable(Kept[0]));
    QCOMPARE(ReadBytes(Local() + Kept[0]), Theirs);
    QCOMPARE(ModeOf(Local() + Kept[0]), 0600);
    const QStringList Said = LogMessages(fmMain).filter(
        QStringLiteral("  - The preferences file was changed elsewhere since Drovana "
                       "read or saved it (then "));
    QCOMPARE(Said.size(), 1);
    QVERIFY(Said[0].endsWith(QStringLiteral("; that version is kept as ") + Local() + Kept[0]));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences changed elsewhere"), Told), 1);
    QVERIFY(ReadBytes(LocalFile()).contains("MenuName=Office"));

    // Nothing changed since that save, and a file written again as it was is no change either.
    QVERIFY(fmMain->SavePreferences(true));
    WriteBytes(LocalFile(), ReadBytes(LocalFile()));
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(FilesStartingWith(Local(), KeptName).size(), 1);
    // Changed once more, within the same second or not: the first copy stays.
    const QByteArray Again = Theirs + "; edited by hand\n";
    WriteBytes(LocalFile(), Again);
    QVERIFY(fmMain->SavePreferences(true));
    Kept = FilesStartingWith(Local(), KeptName);
    QCOMPARE(Kept.size(), 2);
    const QList<QByteArray> Contents = {ReadBytes(Local() + Kept[0]), ReadBytes(Local() + Kept[1])};
    QVERIFY(Contents.contains(Theirs));
    QVERIFY(Contents.contains(Again));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences changed elsewhere"), Told), 2);
}

// A change that keeps the file's size, and even its time of change (a synced folder may well set
// the time it had elsewhere), is a change all the same: only the bytes tell.
void TestPreferences::ChangedElsewhereToTheSameSizeIsKept() {
    WriteBytes(LocalFile(), Golden(QStringLiteral("shares.ini"), Local()));
    Start();
    const QByteArray Ours = ReadBytes(LocalFile());
    const QDateTime Modified = QFileInfo(LocalFile()).lastModified();
    const QByteArray Theirs = QByteArray(Ours).replace("MenuName=Office", "MenuName=Attic!");
    QVERIFY(Theirs != Ours);
    QCOMPARE(Theirs.size(), Ours.size());
    WriteBytes(LocalFile(), Theirs);
    SetModified(LocalFile(), Modified);
    QCOMPARE(QFileInfo(LocalFile()).lastModified(), Modified);
    const qsizetype Told = Notifications.Delivered.size();
    QVERIFY(fmMain->SavePreferences(true));
    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".changed-elsewhere-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(ReadBytes(Local() + Kept[0]), Theirs);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences changed elsewhere"), Told), 1);
    QVERIFY(ReadBytes(LocalFile()).contains("MenuName=Office"));
}

// A restore takes the chosen file through the writer, which drops comments and repeated sections:
// the file as chosen is judged, told about and kept like any other file loaded.
void TestPreferences::RestoreKeepsWhatTheWriterDrops() {
    Start();
    const QString Backup = ConfigHome->path() + QStringLiteral("/home/Drovana Settings Backup.txt");
    const QByteArray Chosen = "; exported on the office computer\n[Info]\nShareCount=1\n\n[Share_1]\n"
                              "ShareGUID={B1}\nMenuName=restored share\n\n[Share_1]\nMenuName=second copy\n";
    WriteBytes(Backup, Chosen);
    QObject Owner;
    WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) { ChooseInDialog(Dialog, Backup); });
    const qsizetype Told = Notifications.Delivered.size();
    fmMain->btnRestoreSettingsClick();
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("restored share"));
    QVERIFY(LoggedUntimed(QStringLiteral("    - line 1: a comment")));
    QVERIFY(LoggedUntimed(QStringLiteral("    - line 9: section [Share_1] again, with its lines")));
    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(ReadBytes(Local() + Kept[0]), Chosen);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences kept as found"), Told), 1);
}

void TestPreferences::ChosenFileNotReadInFullGivesWayToTheLocalCopy_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<QString>("LocalFixture");
    QTest::newRow("empty") << "empty"
                           << "shares.ini";
    QTest::newRow("all zeros") << "zeros"
                               << "shares.ini";
    QTest::newRow("half written") << "half"
                                  << "shares.ini";
    QTest::newRow("beyond the bound") << "too large"
                                      << "shares.ini";
    // Nothing at all of the chosen file could be read: a local copy with something unread is more.
    QTest::newRow("empty, local copy not whole either") << "empty"
                                                        << "sharecount-negative.ini";
}

// A sync client leaves the chosen folder's file empty or half written for a moment: the local copy
// is loaded instead, the user is told, and the next saves write it back to both folders, keeping
// what the sync client left and the chosen folder's last complete ".bak".
void TestPreferences::ChosenFileNotReadInFullGivesWayToTheLocalCopy() {
    QFETCH(QString, Kind);
    QFETCH(QString, LocalFixture);
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QString Chosen = Custom + PrefsName;
    const QByteArray Complete = Golden(QStringLiteral("shares.ini"), Custom);
    const QByteArray LocalCopy = Golden(LocalFixture, Custom);
    const bool LocalWhole = LocalFixture == QLatin1String("shares.ini");
    WriteBytes(LocalFile(), LocalCopy);
    WriteBytes(Chosen + QStringLiteral(".bak"), Complete);
    QByteArray Left;
    if (Kind == QLatin1String("zeros"))
        Left = QByteArray(4096, '\0');
    if (Kind == QLatin1String("half"))
        Left = Complete.left(Complete.indexOf("[Share_2]") + 20);
    WriteBytes(Chosen, Left);
    if (Kind == QLatin1String("too large"))
        QVERIFY(QFile::resize(Chosen, MaxSettingsFileSize + 1));
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QCOMPARE(fmMain->Shares.size(), 3);
    QCOMPARE(fmMain->PrefsPath, Custom);
    QVERIFY2(Logged(QStringLiteral("  - The local copy ") + LocalFile() +
                    QStringLiteral(" is used instead of ") + Chosen +
                    QStringLiteral("; the next save writes both")),
             qPrintable(LogLines(fmMain).join(u'\n')));
    QCOMPARE(NotificationsWith(QStringLiteral("Local copy of preferences used"), Told), 1);
    QVERIFY(Notifications.Delivered.last().Text.contains(QStringLiteral("in the chosen folder")));

    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(fmMain->SavePreferences(true));
    for (const QString& Saved : {Chosen, LocalFile()}) {
        const QByteArray Text = ReadBytes(Saved);
        QVERIFY2(Text.contains("\nShareCount=3\n") && Text.contains("\n[Share_3]\n"), qPrintable(Saved));
    }
    // The chosen folder's last complete version stays its ".bak"; what the sync client left is kept.
    QCOMPARE(ReadBytes(Chosen + QStringLiteral(".bak")), Complete);
    QStringList Kept = FilesStartingWith(Custom, PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 1);
    if (Kind == QLatin1String("too large"))
        QCOMPARE(QFileInfo(Custom + Kept[0]).size(), MaxSettingsFileSize + 1);
    else
        QCOMPARE(ReadBytes(Custom + Kept[0]), Left);
    // A local copy that could not be read in full either is kept as found too.
    Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), LocalWhole ? 0 : 1);
    if (!LocalWhole)
        QCOMPARE(ReadBytes(Local() + Kept[0]), LocalCopy);

    Restart();
    QCOMPARE(fmMain->PrefsPath, Custom);
    QCOMPARE(fmMain->Shares.size(), 3);
    QVERIFY(Credentials().contains(QStringLiteral("anna/p@ss wörd")));
    QVERIFY(!Logged(QStringLiteral("Loading Preferences (") + LocalFile() + QLatin1Char(')')));
}

// Neither copy reads in full, and the chosen one holds shares: that one is loaded, as the one in
// use, and the local copy is kept as found before a save replaces it.
void TestPreferences::BothCopiesNotReadInFullKeepTheChosenOne() {
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QByteArray ChosenText = Golden(QStringLiteral("lines-not-read.ini"), Custom);
    const QByteArray LocalText = Golden(QStringLiteral("sharecount-negative.ini"), Custom);
    WriteBytes(Custom + PrefsName, ChosenText);
    WriteBytes(LocalFile(), LocalText);
    const qsizetype Told = Notifications.Delivered.size();
    Start();
    QCOMPARE(fmMain->PrefsPath, Custom);
    QCOMPARE(fmMain->Shares.size(), 3);
    QVERIFY(Logged(QStringLiteral("  - The local copy cannot be read in full either; ") + Custom + PrefsName +
                   QStringLiteral(" is loaded again")));
    QCOMPARE(LogMessages(fmMain).filter(QStringLiteral("Loading Preferences (")).last(),
             QStringLiteral("Loading Preferences (") + Custom + PrefsName + QLatin1Char(')'));
    QCOMPARE(NotificationsWith(QStringLiteral("Local copy of preferences used"), Told), 0);
    QVERIFY(fmMain->SavePreferences(true));
    QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(ReadBytes(Local() + Kept[0]), LocalText);
    Kept = FilesStartingWith(Custom, PrefsName + QStringLiteral(".unread-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(ReadBytes(Custom + Kept[0]), ChosenText);
}

void TestPreferences::ChosenFileSwappedWhileRunningLeavesTheLocalCopy_data() {
    QTest::addColumn<QString>("Kind");
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("link to a private key") << "link";
}

// The chosen folder's file becomes a pipe or a link while Drovana runs: nothing is written over it,
// and the settings in memory (a share added in this run) are kept in the local copy, which the next
// start then uses.
void TestPreferences::ChosenFileSwappedWhileRunningLeavesTheLocalCopy() {
    QFETCH(QString, Kind);
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QString Chosen = Custom + PrefsName;
    const QString Key = ConfigHome->path() + QStringLiteral("/home/.ssh/id_rsa");
    const QByteArray Secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot for the synced folder\n";
    WriteBytes(Key, Secret);
    const QByteArray Complete = Golden(QStringLiteral("shares.ini"), Custom);
    WriteBytes(Chosen, Complete);
    WriteBytes(LocalFile(), Complete);
    Start();
    QCOMPARE(fmMain->PrefsPath, Custom);
    QVERIFY(QFile::remove(Chosen));
    if (Kind == QLatin1String("pipe"))
        QCOMPARE(mkfifo(QFile::encodeName(Chosen).constData(), 0600), 0);
    else
        MakeLink(Key, Chosen);
    TNetworkShare Added = FullShare();
    Added.ShareGUID = QStringLiteral("{22222222-2222-3333-4444-555555555555}");
    Added.MenuName = QStringLiteral("Added while running");
    fmMain->Shares.append(Added);
    const qsizetype Told = Notifications.Delivered.size();
    QVERIFY(!fmMain->SavePreferences(true));
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences not saved"), Told), 1);
    QVERIFY(Logged(QStringLiteral("  - Saving the local copy only")));
    QVERIFY(ReadBytes(LocalFile()).contains("\nMenuName=Added while running\n"));
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), Complete);
    QCOMPARE(QDir(Custom).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{PrefsName});
    QCOMPARE(ReadBytes(Key), Secret);

    Restart();
    QCOMPARE(fmMain->PrefsPath, Local());
    QCOMPARE(fmMain->Shares.size(), 4);
    QCOMPARE(fmMain->Shares[3].MenuName, QStringLiteral("Added while running"));
}

// The file is found empty (a crash, a full disk elsewhere): the saves of that run leave the ".bak"
// that holds the shares as it is.
void TestPreferences::BackupWithSharesOutlivesAnUnreadLoad() {
    const QByteArray Complete = Golden(QStringLiteral("shares.ini"), Local());
    WriteBytes(LocalFile(), QByteArray());
    WriteBytes(LocalFile() + QStringLiteral(".bak"), Complete);
    Start();
    QVERIFY(fmMain->Shares.isEmpty());
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(ReadBytes(LocalFile() + QStringLiteral(".bak")), Complete);
    QVERIFY(Logged(QStringLiteral("  - Keeping the backup ") + LocalFile() +
                   QStringLiteral(".bak as it is: it holds shares, and ") + LocalFile() +
                   QStringLiteral(" could not be read in full when it was loaded")));
    // A load that reads the file in full rotates the backups again.
    Restart();
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(!ReadBytes(LocalFile() + QStringLiteral(".bak")).contains("[Share_1]"));
}

// The local copy of the chosen folder's file is edited by another program while Drovana runs: that
// version is kept beside it before the save replaces it, as for the chosen file.
void TestPreferences::LocalCopyChangedElsewhereIsKept() {
    const QString Custom = ConfigHome->path() + QStringLiteral("/sync/");
    const QByteArray Complete = Golden(QStringLiteral("shares.ini"), Custom);
    WriteBytes(Custom + PrefsName, Complete);
    WriteBytes(LocalFile(), Complete);
    Start();
    QCOMPARE(fmMain->PrefsPath, Custom);
    const QByteArray Theirs = QByteArray(Complete).replace("MenuName=Office", "MenuName=Renamed locally");
    WriteBytes(LocalFile(), Theirs);
    const qsizetype Told = Notifications.Delivered.size();
    QVERIFY(fmMain->SavePreferences(true));
    const QStringList Kept = FilesStartingWith(Local(), PrefsName + QStringLiteral(".changed-elsewhere-"));
    QCOMPARE(Kept.size(), 1);
    QCOMPARE(ReadBytes(Local() + Kept[0]), Theirs);
    QCOMPARE(ModeOf(Local() + Kept[0]), 0600);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences changed elsewhere"), Told), 1);
    QVERIFY(Notifications.Delivered.last().Text.contains(QStringLiteral("the local copy of ") + PrefsName));
    QCOMPARE(ReadBytes(LocalFile()), ReadBytes(Custom + PrefsName));
    QVERIFY(FilesStartingWith(Custom, PrefsName + QStringLiteral(".changed-elsewhere-")).isEmpty());
    // The copy just written is no change.
    QVERIFY(fmMain->SavePreferences(true));
    QCOMPARE(FilesStartingWith(Local(), PrefsName + QStringLiteral(".changed-elsewhere-")).size(), 1);
    QCOMPARE(NotificationsWith(QStringLiteral("Preferences changed elsewhere"), Told), 1);
}

void TestPreferences::TrailingSlashOfRemotePathIsNoLoss_data() {
    QTest::addColumn<QByteArray>("Stored");
    QTest::addColumn<QString>("Loaded");
    QTest::newRow("the root, written by hand") << QByteArray("/") << QString();
    QTest::newRow("a folder with a slash") << QByteArray("/data/") << QStringLiteral("/data");
    QTest::newRow("a folder") << QByteArray("/data") << QStringLiteral("/data");
}

// One trailing slash of a remote path is cut on reading and on writing ("/" is written as ""): the
// same folder, so no warning and no copy of the file.
void TestPreferences::TrailingSlashOfRemotePathIsNoLoss() {
    QFETCH(QByteArray, Stored);
    QFETCH(QString, Loaded);
    WriteBytes(LocalFile(),
               "[Location]\nPath=" + Local().toUtf8() +
                   "\n\n[Info]\nShareCount=1\n\n[Share_1]\nShareGUID={D1}\nRemotePath=" + Stored + "\n");
    Start();
    QCOMPARE(fmMain->Shares.size(), 1);
    QCOMPARE(fmMain->Shares[0].RemotePath, Loaded);
    QVERIFY2(!Logged(QStringLiteral("  - Not all of the file could be read as it stands; it is kept as found "
                                    "before it is next saved:")),
             qPrintable(LogLines(fmMain).join(u'\n')));
    QVERIFY(fmMain->SavePreferences(true));
    QVERIFY(FilesStartingWith(Local(), PrefsName + QStringLiteral(".unread-")).isEmpty());
    QVERIFY(
        ReadBytes(LocalFile()).contains(QByteArray(QByteArray("\nRemotePath=") + Loaded.toUtf8() + "\n")));
}

void TestPreferences::NoticesFitWithTheirPointFirst_data() {
    QTest::addColumn<QString>("Case");
    QTest::addColumn<QString>("Subtitle");
    QTest::addColumn<QString>("Point");
    QTest::newRow("kept as found")
        << "unread"
        << "Preferences kept as found"
        << "Drovana could not read all of Drovana.Preferences.ini. The file as found is "
           "kept as Drovana.Preferences.ini.unread-";
    QTest::newRow("could not be kept as found")
        << "unread, not kept"
        << "Preferences not saved"
        << "Drovana could not read all of Drovana.Preferences.ini, nor keep it as found, so it saves "
           "nothing over it.";
    QTest::newRow("changed elsewhere")
        << "changed"
        << "Preferences changed elsewhere"
        << "Another program or computer changed Drovana.Preferences.ini while Drovana ran. That version "
           "is kept as Drovana.Preferences.ini.changed-elsewhere-";
    QTest::newRow("changed elsewhere, not kept")
        << "changed, not kept"
        << "Preferences not saved"
        << "Another program or computer changed Drovana.Preferences.ini, and Drovana could not keep that "
           "version, so it saves nothing over it.";
    QTest::newRow("refused at loading")
        << "refused"
        << "Preferences not loaded"
        << "Drovana neither reads Drovana.Preferences.ini nor saves over it, and starts with default "
           "settings. It may be written by other users.";
    QTest::newRow("refused at saving")
        << "refused, saved"
        << "Preferences not saved"
        << "Drovana saves nothing over Drovana.Preferences.ini. It may be written "
           "by other users.";
    QTest::newRow("chosen file refused") << "chosen refused"
                                         << "Preferences not loaded"
                                         << "Drovana neither reads Drovana.Preferences.ini in the chosen "
                                            "folder nor saves over it; it uses the "
                                            "copy in its local folder, and saves there.";
    QTest::newRow("local copy used")
        << "local copy"
        << "Local copy of preferences used"
        << "Drovana could not read all of Drovana.Preferences.ini in the chosen folder and uses its local "
           "copy instead; the next save writes both.";
    QTest::newRow("not written") << "write fails"
                                 << "Preferences not saved"
                                 << "Drovana could not write Drovana.Preferences.ini, which stays as it was.";
    QTest::newRow("older version not merged")
        << "merge fails"
        << "Preferences not merged"
        << "Drovana could not merge its older preferences. Nothing is saved over them; they are tried again "
           "at the next start.";
    QTest::newRow("older version not saved over")
        << "merge fails, saved"
        << "Preferences not saved"
        << "Drovana could not merge its older preferences, so it saves nothing over them.";
    QTest::newRow("credentials not deciphered")
        << "credentials"
        << "Mounting failed"
        << "\": the stored password could not be deciphered, so nothing was sent to the server.";
}

// Every notification of the preference file fits the notification's limit whole, with its point
// first: the file is named, never its folder (here a long one), which the log names instead.
void TestPreferences::NoticesFitWithTheirPointFirst() {
    QFETCH(QString, Case);
    QFETCH(QString, Subtitle);
    QFETCH(QString, Point);
    const QString Deep =
        QStringLiteral("/a-folder-whose-name-is-long-enough-to-matter-%1").arg(QString(100, u'x'));
    const QString Config = ConfigHome->path() + Deep + QStringLiteral("/config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config));
    const QString Here = Config + QStringLiteral("/Drovana/");
    const QString Custom = ConfigHome->path() + Deep + QStringLiteral("/synced folder/");
    const QByteArray Complete = Golden(QStringLiteral("shares.ini"), Here);
    const auto FailFor = [](const char* Part) {
        SetAtomicWriteFaultForTesting([Part](TAtomicWriteStep Step, const QString& FileName) {
            return Step == TAtomicWriteStep::Create && FileName.contains(QLatin1String(Part));
        });
    };
    const qsizetype Told = Notifications.Delivered.size();
    if (Case.startsWith(QLatin1String("unread"))) {
        WriteBytes(Here + PrefsName, QByteArray());
        Start();
        if (Case.endsWith(QLatin1String("not kept")))
            FailFor(".unread-");
        fmMain->SavePreferences(true);
    } else if (Case.startsWith(QLatin1String("changed"))) {
        WriteBytes(Here + PrefsName, Complete);
        Start();
        WriteBytes(Here + PrefsName, Complete + "; edited elsewhere\n");
        if (Case.endsWith(QLatin1String("not kept")))
            FailFor(".changed-elsewhere-");
        fmMain->SavePreferences(true);
    } else if (Case.startsWith(QLatin1String("refused"))) {
        WriteBytes(Here + PrefsName, Complete);
        SetMode(Here + PrefsName, 0666);
        Start();
        fmMain->SavePreferences(true);
    } else if (Case == QLatin1String("chosen refused") || Case == QLatin1String("local copy")) {
        const QByteArray Roaming = Golden(QStringLiteral("shares.ini"), Custom);
        WriteBytes(Here + PrefsName, Roaming);
        WriteBytes(Custom + PrefsName, Case == QLatin1String("local copy") ? QByteArray() : Roaming);
        if (Case == QLatin1String("chosen refused"))
            SetMode(Custom + PrefsName, 0660);
        Start();
    } else if (Case == QLatin1String("write fails")) {
        WriteBytes(Here + PrefsName, Complete);
        Start();
        SetAtomicWriteFaultForTesting([](TAtomicWriteStep Step, const QString& FileName) {
            return Step == TAtomicWriteStep::Rename &&
                   FileName.endsWith(QLatin1String("/Drovana.Preferences.ini"));
        });
        fmMain->SavePreferences(true);
    } else if (Case.startsWith(QLatin1String("merge fails"))) {
        WriteBytes(Here + QStringLiteral("Location.ini"), "[Location]\nPath=" + Here.toUtf8() + "\n");
        WriteBytes(Here + QStringLiteral("Drovana.ini"), "[Application]\n");
        QVERIFY(QDir().mkpath(Here + QStringLiteral("NetworkShares.ini")));
        Start();
        fmMain->SavePreferences(true);
    } else if (Case == QLatin1String("credentials")) {
        const QString Long =
            QStringLiteral("The office NAS in the basement, behind the boiler %1").arg(QString(200, u'n'));
        WriteBytes(Here + PrefsName,
                   "[Location]\nPath=" + Here.toUtf8() +
                       "\n[Info]\nShareCount=1\n[Share_1]\nShareGUID={C1}\nMenuName=" + Long.toUtf8() +
                       "\nURL=127.0.0.1\nShareType=stSMB\nUseLogin=1\nPassword=" +
                       EncryptString(QByteArray("OtherKey"), QByteArray("d0ra's pass")) + "\n");
        Start();
        fmMain->NetworkOffline = false;
        fmMain->MountShare(true, fmMain->Shares[0]);
    }
    SetAtomicWriteFaultForTesting(nullptr);

    QVERIFY(NotificationsWith(Subtitle, Told) >= 1);
    bool PointSeen = false;
    for (qsizetype I = Told; I < Notifications.Delivered.size(); ++I) {
        const TNotification& Notice = Notifications.Delivered[I];
        const QString Seen = Notice.Subtitle + QStringLiteral(": ") + Notice.Text;
        // Whole: not cut by the limit, so it ends where its last sentence ends.
        QVERIFY2(Notice.Text.toUtf8().size() <= NotificationTextLimit, qPrintable(Seen));
        QVERIFY2(Notice.Text.endsWith(QLatin1Char('.')), qPrintable(Seen));
        QVERIFY2(!Notice.Text.contains(QLatin1String("a-folder-whose-name")), qPrintable(Seen));
        if (Notice.Subtitle == Subtitle && Notice.Text.contains(Point)) {
            PointSeen = true;
            QVERIFY2(Notice.Text.indexOf(Point) < 80, qPrintable(Seen));
        }
    }
    QVERIFY2(PointSeen, qPrintable(Point));
    // The log has the whole path.
    if (Case != QLatin1String("credentials") && !Case.startsWith(QLatin1String("merge")))
        QVERIFY2(!LogMessages(fmMain).filter(Deep).isEmpty(), qPrintable(LogLines(fmMain).join(u'\n')));
}

QTEST_MAIN(TestPreferences)
#include "test_preferences.moc"
