/*
 * Keeps the program's settings and its share list in one INI file, which is read at start and
 * written whole from memory at each save. FindPreferences settles which folder is in use: the
 * local folder, or a chosen folder that the local file names. When no local file exists, it first
 * merges the older three-file layout. LoadPreferences fills the members and Shares from that file,
 * and SavePreferences writes them back, copying the same bytes to the local file while a chosen
 * folder is in use. Before any file is replaced, the maps filled at load decide what happens to
 * it: PrefsFileSeen detects a change made elsewhere, UnreadFiles marks a file not read in full,
 * and RefusedPrefsFiles marks one never to be written, so a changed or partly read file is first
 * kept under a time-stamped name. PrefsIni exists only between OpenPreferencesIni and its release
 * or reset, and one key writer serves both the save and the check of what a load left unread.
 */
#include "mainunit.h"

#include "atomicfile.h"
#include "cipherkey.h"
#include "configfile.h"
#include "mactools.h"
#include "mounttools.h"
#include "standardfolders.h"
#include "systemlog.h"
#include "systemtools.h"
#include "usernotifications.h"
#include "vrx_ModalSheetDialog.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

// The preference file: where it lives, its format, loading and saving, the one-time merge of the
// old three-file layout, and the user's backup and restore.

namespace {

// The one file name used in both folders. Every kept copy, backup and leftover is named by
// appending a suffix to the path that the check of this name returns, so a link in the local
// folder gets its copies beside the file it names.
const QString PrefsFileName = QStringLiteral("Drovana.Preferences.ini");
// Unlike the time-stamped suffixes, this one is reused: each KeepBackupCopy to it replaces the
// previous backup, which is why BackupPreferencesFile sometimes leaves it alone.
const QString BackupSuffix = QStringLiteral(".bak");
// Copies that no save replaces: the file as found when a load could not read it in full, and the
// files a restore replaced. A time stamp follows.
const QString UnreadSuffix = QStringLiteral(".unread-");
// One stamp is taken per restore, so the local file and the chosen file replaced by the same
// restore carry the same time in their names.
const QString BeforeRestoreSuffix = QStringLiteral(".before-restore-");
// Used by KeepChangedElsewhere when the bytes on disk no longer hash as they did at the last load
// or save.
const QString ChangedElsewhereSuffix = QStringLiteral(".changed-elsewhere-");
// The older layout. MergeOldPreferences merges only when none of these three is missing, and joins
// their lines in this order, location first.
const QString OldLocationFile = QStringLiteral("Location.ini");
const QString OldSettingsFile = QStringLiteral("Drovana.ini");
const QString OldSharesFile = QStringLiteral("NetworkShares.ini");
// Proposed by selectFile in both the backup dialog and the restore dialog.
const QString BackupFileName = QStringLiteral("Drovana Settings Backup.txt");
// Backups are offered as ".txt" but saved as ".Drovana" when no extension is given: both dialogs
// list both, so a backup can always be found again.
const QString BackupNameFilter = QStringLiteral("Drovana Settings (*.Drovana *.txt)");

// Holds the Path key, the folder in effect. The local file names it so the next start can find a
// chosen folder, and every save and restore write it again from PrefsPath.
const QString SectionLocation = QStringLiteral("Location");
// IsPreferenceFile looks for ShareCount here, and LoadShareDefinitions uses that count only as an
// upper limit on the share numbers it accepts.
const QString SectionInfo = QStringLiteral("Info");
const QString SectionApplication = QStringLiteral("Application");
const QString SectionShareDefaults = QStringLiteral("ShareDefaults");

// Written at every save. It is one of the rewritten keys, so a file holding another number raises
// no finding at load.
constexpr int FormatVersion = 3;
// The ranges of the two spin edits that show these settings.
constexpr int MinStatusFrequency = 2;
// In seconds: ApplyStatusTimerSettings multiplies by 1000, so the largest value gives a timer
// interval of 600000 ms. LoadApplicationSettings clamps the stored value to this range, so 1
// becomes 2.
constexpr int MaxStatusFrequency = 600;
// Clamped at load like the frequency: a stored -5 reads as 0 and a stored 5000 as 1000.
constexpr int MinMountOnAppearAttempts = 0;
constexpr int MaxMountOnAppearAttempts = 1000;
// The share editor's range for the wait after a Wake-on-LAN packet, which sleeps on the main thread.
constexpr int MinWOLDelay = 0;
// Each share's WOLDelay is clamped to this range at load, so a value written by hand cannot go
// beyond what the editor allows.
constexpr int MaxWOLDelay = 900;
// Findings of a load listed one by one in the log; the rest are counted.
constexpr int MaxFindingsLogged = 20;

// Numbered from one: index 0 gives "Share_1". Callers that hold a share number pass it minus one,
// as with MissingShareNumber.
QString ShareSection(qsizetype Index) {
    return QStringLiteral("Share_") + QString::number(Index + 1);
}

// Used for the two protection flags at the start of the enciphered SecretSauce block, one
// character each.
QString BoolLine(bool Value) {
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

// Cuts one slash only: "/data//" becomes "/data/", and "/" becomes the empty string.
void CutTrailingSlash(QString& Path) {
    if (Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
}

// Folders are kept with a final slash because file paths are formed by plain concatenation, as in
// PrefsPath + PrefsFileName.
QString WithTrailingSlash(const QString& Folder) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

// A text file's bytes as the list of its lines, bytes as they are: line feeds, carriage returns
// or both end a line, and a final line end adds no empty line. A byte-order mark in front is
// dropped, as it would otherwise hide a section header in the middle of the merged file.
QList<QByteArray> SplitLines(QByteArray Text) {
    if (Text.startsWith("\xEF\xBB\xBF"))
        Text.remove(0, 3);
    // Pairs are replaced first. Replacing lone carriage returns first would turn "a\r\nb" into
    // "a\n\nb", adding an empty line that was not there.
    Text.replace("\r\n", "\n");
    Text.replace('\r', '\n');
    // Only one final line end is removed: "a\n\n" still yields "a" and one empty line.
    if (Text.endsWith('\n'))
        Text.chop(1);
    // Splitting an empty array would give one empty line; here an empty file yields no lines at
    // all, so the merge adds nothing for it.
    return Text.isEmpty() ? QList<QByteArray>() : Text.split('\n');
}

// A preference file's name in Folder, as it may be used. A link in the local folder is the user's
// own arrangement (settings kept with their other dotfiles), followed to a file of theirs. A chosen
// folder is often a synced one, where others can put a link to the user's private files (which a
// backup copy would then carry into the synced folder): no link is followed there.
TConfigFile CheckPrefsName(const QString& Folder, const QString& Name, const QString& LocalFolder) {
    // The folders are compared as strings, so the local rule applies only when Folder is spelled
    // exactly as LocalFolder.
    return CheckConfigFile(Folder + Name,
                           Folder == LocalFolder ? TLinkRule::FollowToOwnFile : TLinkRule::Refuse);
}

// A file that CheckPrefsName found usable, read from one descriptor that is checked again under the
// same rules, as the file may have been swapped since.
TFileRead ReadPrefsFile(const TConfigFile& Checked) {
    // A file above MaxSettingsFileSize comes back as not Ok. Most callers treat that like any
    // other failed read, while KeepChangedElsewhere and LoadLocalCopyInstead act on its TooLarge
    // result.
    return ReadRegularFile(Checked.Path, MaxSettingsFileSize, ReadRulesFor(Checked));
}

// The text of a usable preference file; throws when it cannot be read.
QByteArray ReadPrefsText(const QString& File, const TConfigFile& Checked) {
    QString Reason =
        Checked.State == TConfigFile::Missing ? QStringLiteral("does not exist") : Checked.Reason;
    if (Checked.State == TConfigFile::Usable) {
        const TFileRead Read = ReadPrefsFile(Checked);
        if (Read.Ok())
            return Read.Data;
        // A usable file whose read then fails reports the read's reason instead of the check's.
        Reason = Read.Reason;
    }
    throw TIniFileError(QStringLiteral("Unable to read %1: it %2").arg(File, Reason).toStdString());
}

// Compared with the digest that a load or RememberPrefsFile stored in PrefsFileSeen.
QByteArray Digest(const QByteArray& Data) {
    // Only to tell a change: a fast hash will do.
    return QCryptographicHash::hash(Data, QCryptographicHash::Blake2b_256);
}

// Keeps File as it is now under a new name that no save replaces: a copy, or for a file that
// cannot be read, a second name for it. Neither follows a link at File.
bool KeepAsFound(const QString& File, const QString& BaseName, QString* Kept, QString* Error) {
    // Uses default rules rather than the check's rules. Restore uses it on the files it replaces.
    const TFileRead Read = ReadRegularFile(File, MaxSettingsFileSize, TReadRules{});
    if (Read.Ok())
        return KeepNewFile(BaseName, Read.Data, Kept, Error);
    return KeepNewName(File, BaseName, Kept, Error);
}

// Local time to the second, so two keeps within one second get the same stamp;
// IsPreferenceFileName also accepts a "-number" after it.
QString TimeStamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Invalid bytes decode to replacement characters, so the round trip differs from the input exactly
// when Bytes is not well-formed UTF-8.
bool IsValidUtf8(const QByteArray& Bytes) {
    return QString::fromUtf8(Bytes).toUtf8() == Bytes;
}

// Names of the files that this code writes beside the preference file named Base (the target's
// name when the preference file is a link), whose temporary files may be left over from a killed
// save.
bool IsPreferenceFileName(const QString& Base, const QString& Name) {
    // What follows Base must be nothing, ".bak", or one of the three kept-copy suffixes followed
    // by an eight-digit group and a six-digit group, as TimeStamp writes them, plus an optional
    // number.
    static const QRegularExpression Suffixes(
        QStringLiteral("^(\\.bak|\\.(unread|before-restore|changed-elsewhere)-\\d{8}-\\d{6}(-\\d+)?)?$"));
    // With Base "P.ini", "P.ini.bak" matches, while "P.ini.old" and "Q.ini" do not.
    return Name.startsWith(Base) && Suffixes.match(Name.mid(Base.size())).hasMatch();
}

// Written from the window or the folder in use rather than read back, so a difference says nothing.
const QList<QPair<QByteArray, QByteArray>>& RewrittenKeys() {
    // Stored in lower case, since both lookups fold the section and the key before comparing.
    static const QList<QPair<QByteArray, QByteArray>> Keys = {
        {"location", "path"},           {"info", "formatversion"},
        {"application", "prefs_width"}, {"application", "prefs_height"},
        {"application", "prefs_left"},  {"application", "prefs_top"},
    };
    return Keys;
}

// Lets FindUnreadParts decide once per section whether any key in it needs the per-key test.
bool HoldsRewrittenKeys(const QByteArray& Section) {
    const QByteArray Folded = Section.toLower();
    for (const auto& Key : RewrittenKeys())
        if (Key.first == Folded)
            return true;
    return false;
}

// Ignores case: "Application"/"Prefs_Left" and "application"/"prefs_left" are the same pair.
bool IsRewrittenKey(const QByteArray& Section, const QByteArray& Key) {
    return RewrittenKeys().contains({Section.toLower(), Key.toLower()});
}

// These values are enciphered on write, so a stored form that differs says nothing about a lost
// value; ValueFinding reports them without their text.
bool IsSecretKey(const QByteArray& Key) {
    const QByteArray Folded = Key.toLower();
    return Folded == "username" || Folded == "password" || Folded == "secretsauce";
}

// Turns one line that the reader skipped into a finding for the log.
QString SkipText(const TIniFile::TSkippedLine& Skipped) {
    const QString Line = QStringLiteral("line %1: ").arg(Skipped.Line);
    const QString Name = QString::fromUtf8(Skipped.Name);
    switch (Skipped.Reason) {
    case TIniFile::TSkipReason::Comment:
        return Line + QStringLiteral("a comment");
    case TIniFile::TSkipReason::OutsideSection:
        return Line + QStringLiteral("a line before the first section");
    case TIniFile::TSkipReason::NoEquals:
        return Line + QStringLiteral("a line without \"=\"");
    case TIniFile::TSkipReason::RepeatedSection:
        return Line + QStringLiteral("section [") + Name + QStringLiteral("] again, with its lines");
    case TIniFile::TSkipReason::RepeatedKey:
        return Line + QStringLiteral("key ") + Name + QStringLiteral(" again");
    case TIniFile::TSkipReason::ControlCharacters:
        return Line + QStringLiteral("nothing but control characters");
    }
    // Reached only for a reason value outside the listed cases.
    return Line;
}

// What a save would do to one value read: Now is what it writes instead, null for a key it does
// not write at all.
QString ValueFinding(const QByteArray& Section, const QByteArray& Key, const QByteArray& Read,
                     const QByteArray* Now) {
    // The tests run in this order: a key that is not written at all, then bytes that are not
    // UTF-8, then secret keys, and only then a finding that shows both values. So no secret value
    // and no broken text goes into the log.
    const QString Name = QString::fromUtf8(Section) + QLatin1Char('/') + QString::fromUtf8(Key);
    if (!Now)
        return Name + QStringLiteral(" is not a setting of Drovana");
    if (!IsValidUtf8(Read))
        return Name + QStringLiteral(" holds bytes that are not UTF-8 text");
    if (IsSecretKey(Key))
        return Name + QStringLiteral(" would be stored differently");
    return Name + QStringLiteral(" = ") + QString::fromUtf8(Read) + QStringLiteral(" is read as ") +
           QString::fromUtf8(*Now);
}

// The same keys compared with the section as it was read, for every start: without a second file
// object and, for the values that match (nearly all), without a copy of them.
class TSectionCheck {
public:
    // Holds references to AsRead and Findings, which must outlive it. FindUnreadParts makes one
    // per share inside its loop.
    TSectionCheck(const TIniFile& AsRead, const QString& Section, QStringList& Findings)
        : AsRead(AsRead), Section(Section.toUtf8()), Findings(Findings) {}
    // A string matches when StoresAs accepts the read bytes for Value, or when only one trailing
    // slash of a RemotePath differs. Read "/data/" against "/data" gives no finding.
    void String(const char* Key, const QString& Value) {
        const QByteArray* Read = Present(Key);
        if (Read && !TIniFile::StoresAs(Value, *Read) && !SlashCutOnly(Key, Value, *Read))
            Differs(Key, *Read, TIniFile::StoredForm(Value));
    }
    // Booleans are compared as the exact text written. If the reader took a stored "true" as set,
    // the finding says it is read as 1, because "true" is not "1".
    void Bool(const char* Key, bool Value) {
        Compare(Key, Value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    }
    // Compared as text too: a stored "007" is reported as read as 7.
    void Integer(const char* Key, int Value) { Compare(Key, QByteArray::number(Value)); }
    // The values of the section that no key matched.
    void Finish() {
        // Each written key that was found counts once in Matched. When the section holds no more
        // values than that, none is left over and the walk below is skipped.
        if (AsRead.ValueCount(Section) == Matched)
            return;
        // Each value whose key matches no written name, ignoring case, is reported as not a
        // setting.
        AsRead.ForEachValueIn(Section, [this](const QByteArray& Key, const QByteArray& Value) {
            if (std::none_of(Written.begin(), Written.end(),
                             [&Key](const char* Name) { return qstricmp(Key.constData(), Name) == 0; }))
                Findings.append(ValueFinding(Section, Key, Value, nullptr));
        });
    }

private:
    // A remote path loses one trailing slash, which names the same folder ("/" itself is written
    // as ""): nothing is lost.
    static bool SlashCutOnly(const char* Key, const QString& Value, const QByteArray& Read) {
        // Applies only to RemotePath, ignoring case, and only to one slash: "/data//" read against
        // "/data" is still a difference.
        return qstricmp(Key, "RemotePath") == 0 && Read.endsWith('/') &&
               TIniFile::StoresAs(Value, Read.chopped(1));
    }
    // Records the key for Finish and counts it as matched when the section holds it. A key absent
    // from the section raises no finding.
    const QByteArray* Present(const char* Key) {
        Written.append(Key);
        // fromRawData wraps the literal without copying it.
        const QByteArray* Read =
            AsRead.RawValue(Section, QByteArray::fromRawData(Key, qsizetype(strlen(Key))));
        Matched += Read != nullptr;
        return Read;
    }
    void Compare(const char* Key, const QByteArray& Now) {
        const QByteArray* Read = Present(Key);
        if (Read && *Read != Now)
            Differs(Key, *Read, Now);
    }
    void Differs(const char* Key, const QByteArray& Read, const QByteArray& Now) {
        Findings.append(ValueFinding(Section, QByteArray(Key), Read, &Now));
    }

    const TIniFile& AsRead;
    const QByteArray Section;
    QStringList& Findings;
    // WriteShareKeys names 36 keys, so the list fits in its inline room of 40.
    QVarLengthArray<const char*, 40> Written;
    qsizetype Matched = 0;
};

// A file that Restore may take: one that this program (or its older versions) wrote.
bool IsPreferenceFile(const TIniFile& Ini) {
    // Either test is enough. A file holding only share sections fails it, which is why
    // LoadLocalCopyInstead also accepts HoldsShares.
    return Ini.ValueExists(SectionInfo, QStringLiteral("ShareCount")) ||
           Ini.SectionExists(SectionApplication);
}

// An empty list gives an invalid time; otherwise the result is the latest modification time that
// QFileInfo reports among the files.
QDateTime NewestModification(const QStringList& Files) {
    QDateTime Newest;
    for (const QString& File : Files) {
        const QDateTime Modified = QFileInfo(File).lastModified();
        if (!Newest.isValid() || Modified > Newest)
            Newest = Modified;
    }
    return Newest;
}

// A file's text holds at least one share section.
bool HoldsShares(const TIniFile& Ini) {
    // Any section whose name begins with "share_", in any case, counts, whether or not it is
    // numbered.
    const QStringList Sections = Ini.Sections();
    return std::any_of(Sections.begin(), Sections.end(), [](const QString& Section) {
        return Section.startsWith(QLatin1String("share_"), Qt::CaseInsensitive);
    });
}

// A backup that cannot be read counts as holding no shares, so BackupPreferencesFile replaces it.
bool FileHoldsShares(const QString& Path) {
    const TFileRead Read = ReadRegularFile(Path, MaxSettingsFileSize, TReadRules{});
    if (!Read.Ok())
        return false;
    TIniFile Ini;
    Ini.SetText(Read.Data);
    return HoldsShares(Ini);
}

// Notifications name files, never their folders (the log has the whole path), and fit the
// notification's limit whole, with their point first: a name is cut to this many bytes, and a
// point holds at most two names.
constexpr int MaxNoticeNameBytes = 60;

// Text cut to MaxBytes of UTF-8 with an ellipsis, keeping its start, or its end where the kind of a
// kept copy and its time stamp are.
QString Elided(const QString& Text, int MaxBytes, bool KeepEnd) {
    // Measured in UTF-8 bytes, since the limit is a byte count. Text that fits comes back whole.
    if (Text.toUtf8().size() <= MaxBytes)
        return Text;
    const QString Ellipsis = QStringLiteral("\u2026");
    // Cut by code points, so no character is split in half.
    QList<uint> Characters = Text.toUcs4();
    // One code point leaves per round until the text plus the ellipsis fits. With 70 ASCII
    // characters and 60 bytes, the ellipsis takes three bytes, so 57 characters are kept.
    while (!Characters.isEmpty()) {
        if (KeepEnd)
            Characters.removeFirst();
        else
            Characters.removeLast();
        const QString Part =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(Characters.constData()), Characters.size());
        const QString Candidate = KeepEnd ? Ellipsis + Part : Part + Ellipsis;
        if (Candidate.toUtf8().size() <= MaxBytes)
            return Candidate;
    }
    // Reached only when MaxBytes is below the ellipsis's three bytes; the result then still
    // exceeds the limit.
    return Ellipsis;
}

// The end is kept, such as "changed-elsewhere-" with its stamp, since the kind of copy and its
// time tell two kept copies apart.
QString NoticeFileName(const QString& Path) {
    return Elided(QFileInfo(Path).fileName(), MaxNoticeNameBytes, true);
}

// A notification's text: Point, then Detail when both fit; otherwise Point and a word that the log
// says more.
QString NoticeText(const QString& Point, const QString& Detail = QString()) {
    // Detail is joined with one space. NotificationTextLimit is counted in UTF-8 bytes as well.
    const QString Whole = Detail.isEmpty() ? Point : Point + QLatin1Char(' ') + Detail;
    if (Whole.toUtf8().size() <= NotificationTextLimit)
        return Whole;
    // Detail is dropped whole rather than cut, and Point itself is not measured.
    return Point + QStringLiteral(" The log says more.");
}

// What a notification says of a reason given as a clause after "it".
QString ItsReason(const QString& Brief) {
    // A Brief of "is a link" becomes "It is a link.".
    return QStringLiteral("It ") + Brief + QLatin1Char('.');
}

const QString LogSaysWhy = QStringLiteral("The log says why.");

} // namespace

// "~" and "~/x" are resolved from the home folder, and a relative path from the current working
// folder, so "Mounts" becomes currentPath() + "/Mounts". Empty and absolute paths come back
// unchanged.
QString AbsolutePath(const QString& Path) {
    if (Path == QLatin1String("~"))
        return HomeFolder();
    if (Path.startsWith(QLatin1String("~/")))
        return HomeFolder() + Path.mid(1);
    if (Path.isEmpty() || QDir::isAbsolutePath(Path))
        return Path;
    return QDir::currentPath() + QLatin1Char('/') + Path;
}

// The cipher is rebuilt only when CipherKey() returns a key other than the cached one, so all
// loads and saves under one key share one object.
const TStringCipher& TfmMain::PrefsCipher() {
    const QString Key = CipherKey();
    if (!PrefsCipherObject || Key != PrefsCipherKey) {
        PrefsCipherObject = std::make_unique<TStringCipher>(Key.toUtf8());
        PrefsCipherKey = Key;
    }
    return *PrefsCipherObject;
}

// Sets up the folder dialog and the two file dialogs, each with its title, that the location
// buttons, backup and restore use.
void TfmMain::CreatePreferencesComponents() {
    SetFolderDialogFactory(SelectDirectoryDialog, "SelectDirectoryDialog",
                           QStringLiteral("Select Directory for your Preferences"));
    // A backup is saved and restored as one kind of file.
    const auto SettingsFile = [](QFileDialog::AcceptMode Accept, QFileDialog::FileMode Mode) {
        // Shared by both file dialogs so they differ only in accept mode and file mode: the saving
        // one takes any name, the restoring one only an existing file.
        return [Accept, Mode](QFileDialog* Dialog) {
            Dialog->setAcceptMode(Accept);
            Dialog->setFileMode(Mode);
            Dialog->setDefaultSuffix(QStringLiteral("Drovana"));
            Dialog->setNameFilter(BackupNameFilter);
        };
    };
    SetFileDialogFactory(BackupSettingsDialog, "BackupSettingsDialog",
                         QStringLiteral("Save Settings backup as"),
                         SettingsFile(QFileDialog::AcceptSave, QFileDialog::AnyFile));
    SetFileDialogFactory(RestoreSettingsDialog, "RestoreSettingsDialog",
                         QStringLiteral("Restore Settings File"),
                         SettingsFile(QFileDialog::AcceptOpen, QFileDialog::ExistingFile));
}

void TfmMain::ConnectPreferencesHandlers() {
    // Both location buttons lead to one handler, which tells them apart by the widget passed to
    // it.
    connect(
        btnPrefsLocationLocal, &QPushButton::clicked, this,
        OutermostHandler("SelectCustomPrefsPath", [this] { SelectCustomPrefsPath(btnPrefsLocationLocal); }));
    connect(btnPrefsLocationDropBox, &QPushButton::clicked, this,
            OutermostHandler("SelectCustomPrefsPath",
                             [this] { SelectCustomPrefsPath(btnPrefsLocationDropBox); }));
    connect(btnBackupSettings, &QPushButton::clicked, this,
            OutermostHandler("btnBackupSettingsClick", [this] { btnBackupSettingsClick(); }));
    connect(btnRestoreSettings, &QPushButton::clicked, this,
            OutermostHandler(
                "btnRestoreSettingsClick", [this] { btnRestoreSettingsClick(); }, true));
}

// ---- Opening and releasing the file

void TfmMain::OpenPreferencesIni(const QString& Path, TIniFile::TOpenMode Mode) {
    // Replaces PrefsIni with a new object for Path. Every caller here passes StartEmpty and then
    // either writes keys or calls SetText.
    PrefsIni = std::make_unique<TIniFile>(Path, Mode);
}

// No open file counts as success with nothing written. The object is dropped whether or not
// UpdateFile succeeded, so a failed write is not retried from it.
bool TfmMain::ReleasePrefsIni(QString* ErrorText, QByteArray* Written) {
    if (!PrefsIni)
        return true;
    const bool Done = PrefsIni->UpdateFile(ErrorText, Written);
    PrefsIni.reset();
    return Done;
}

// A local preference file that only names the effective folder. Its previous version stays as
// ".bak", and it is replaced in one step, so the local folder never lacks a complete file.
void TfmMain::WriteLocationOnly() {
    // All checks run before anything is written. While a merge of the older layout has failed and
    // no local file exists, writing one would stop FindPreferences from retrying the merge,
    // because it merges only when that file is missing.
    const QString File = LocalPrefsPath + PrefsFileName;
    const TConfigFile Target = CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath);
    if (!OldLayoutMergeError.isEmpty() && Target.State == TConfigFile::Missing)
        throw TIniFileError("the older preferences version is not merged yet");
    // A refused name is never written; SaveRefused has already told the user.
    if (SaveRefused(File, Target))
        throw TIniFileError("the preferences file may not be written");
    // A version changed elsewhere, or one not read in full at load, is kept under its own name
    // before the replace below.
    if (!KeepChangedElsewhere(File, Target) || !KeepUnreadCopy(File, Target))
        throw TIniFileError("the preferences file could not be kept as found");
    // Only a usable file gets a backup; a missing one has nothing to keep.
    if (Target.State == TConfigFile::Usable)
        KeepBackupCopy(Target.Path, Target.Path + BackupSuffix);
    // Started empty, so the file holds the Location section alone, whatever it held before.
    OpenPreferencesIni(Target.Path, TIniFile::StartEmpty);
    PrefsIni->WriteString(SectionLocation, QStringLiteral("Path"), PrefsPath);
    // When the write succeeds, the digest of these bytes becomes the base for the next
    // changed-elsewhere test; a failed write leaves the entry as it was.
    QByteArray Written;
    // While the chosen folder is in use, this is the local copy of its file, which is watched too.
    if (ReleasePrefsIni(nullptr, &Written) && (PrefsFileSeen.contains(File) || PrefsPath != LocalPrefsPath))
        RememberPrefsFile(File, Target.Path, Written);
}

// ---- What a load could not read in full

QStringList TfmMain::FindUnreadParts(const TIniFile& AsRead) {
    // Each finding is a short phrase, and an empty list means a save would write back everything
    // that was read.
    QStringList Findings;
    // An empty file and a file of blank lines only are told apart. A file with skipped lines but
    // no section gets its findings from those lines instead.
    if (AsRead.TextAsRead().isEmpty())
        Findings.append(QStringLiteral("the file is empty"));
    else if (AsRead.Sections().isEmpty() && AsRead.SkippedLines().isEmpty())
        Findings.append(QStringLiteral("the file holds nothing but blank lines"));
    for (const TIniFile::TSkippedLine& Skipped : AsRead.SkippedLines())
        Findings.append(SkipText(Skipped));
    // MissingShareNumber comes from LoadShareDefinitions. Sections Share_1, Share_2 and Share_4
    // give 3, and a save would write the fourth share as Share_3.
    if (MissingShareNumber > 0)
        Findings.append(QStringLiteral("there is no section [") + ShareSection(MissingShareNumber - 1) +
                        QStringLiteral("], so the shares after it are numbered anew"));
    // What a save would write now, compared with every value that was read: each share with the
    // section it came from, so that shares numbered anew are compared with themselves.
    TIniFile Written;
    // Folded to lower case, so a share section read as "SHARE_2" is not also reported below as
    // unread.
    QSet<QString> ShareSections;
    try {
        WriteApplicationKeys(Written);
        // After a load, both lists have one entry per share. If their sizes differ, the shares are
        // compared by position, as a save would number them.
        const bool FromSections = LoadedShareSections.size() == Shares.size();
        for (qsizetype I = 0; I < Shares.size(); ++I) {
            const QString Section = FromSections ? LoadedShareSections[I] : ShareSection(I);
            ShareSections.insert(Section.toLower());
            // Each share is checked against its own section, and Finish then reports any values in
            // that section that no key took.
            TSectionCheck Check(AsRead, Section, Findings);
            WriteShareKeys(Check, Shares[I]);
            Check.Finish();
        }
    } catch (const std::exception& Error) {
        // Any exception from the writers ends the check with this finding; the findings gathered
        // so far stay in the list.
        Findings.append(QStringLiteral("the settings cannot be written back (") +
                        QString::fromLocal8Bit(Error.what()) + QLatin1Char(')'));
        return Findings;
    }
    // Sections that neither the application writer nor any share produced are lost at the next
    // save.
    for (const QString& Section : AsRead.Sections())
        if (!Written.SectionExists(Section) && !ShareSections.contains(Section.toLower()))
            Findings.append(QStringLiteral("section [") + Section + QStringLiteral("] is not read"));
    // The other sections are few: what depends only on the section is found once per section.
    bool FirstValue = true;
    // The first value always sets up its section's facts, whatever that section is named.
    QByteArray Section;
    bool SectionWritten = false;
    bool SectionRewrites = false;
    AsRead.ForEachValue([&](const QByteArray& InSection, const QByteArray& Key, const QByteArray& Value) {
        // Values come grouped by section, so these lookups run once per change of section.
        if (FirstValue || InSection != Section) {
            FirstValue = false;
            Section = InSection;
            SectionWritten = Written.SectionExists(QString::fromUtf8(Section));
            SectionRewrites = HoldsRewrittenKeys(Section);
        }
        // A section that is not written at all was already reported above as a whole. Keys
        // rewritten from the window or the folder are skipped.
        if (!SectionWritten || (SectionRewrites && IsRewrittenKey(Section, Key)))
            return;
        // Compared byte for byte with what the writer produced. A key the writer does not produce
        // within a written section is reported as not a setting.
        const QByteArray* Now = Written.RawValue(Section, Key);
        if (!Now || *Now != Value)
            Findings.append(ValueFinding(Section, Key, Value, Now));
    });
    return Findings;
}

// Does nothing for a file without an entry. The entry is removed once the copy is made, so only
// the first save after a load keeps one, and later saves replace the file freely.
bool TfmMain::KeepUnreadCopy(const QString& File, const TConfigFile& Target) {
    const auto Unread = UnreadFiles.constFind(File);
    if (Unread == UnreadFiles.constEnd())
        return true;
    QString Kept;
    QString Error;
    // The copy goes beside the path the check returned. An entry filled at load holds the text as
    // read, which is written out; an entry from a failed read holds none, so the file on disk gets
    // a second name instead.
    const QString Name = Target.Path + UnreadSuffix + TimeStamp();
    // A file that is gone has nothing left to lose.
    const bool Done = Target.State == TConfigFile::Missing ||
                      (Unread->Readable ? KeepNewFile(Name, Unread->Data, &Kept, &Error)
                                        : KeepNewName(Target.Path, Name, &Kept, &Error));
    if (!Done) {
        TellAboutPrefsFile(
            QStringLiteral("  - FAILURE: Unable to keep the preferences file as found (") + Error +
                QStringLiteral("); it is not replaced"),
            QStringLiteral("Unable to keep ") + File + QStringLiteral(" as found: ") + Error,
            QStringLiteral("Preferences not saved"),
            NoticeText(QStringLiteral("Drovana could not read all of ") + NoticeName(File) +
                           QStringLiteral(", nor keep it as found, so it saves nothing over it."),
                       LogSaysWhy));
        return false;
    }
    // Also removed for a missing file, which left nothing to keep.
    UnreadFiles.remove(File);
    // Kept stays empty when the file was missing, and then nothing is reported.
    if (Kept.isEmpty())
        return true;
    TellAboutPrefsFile(QStringLiteral("  - The preferences file as found is kept as ") + Kept,
                       QStringLiteral("Preferences file kept as found: ") + Kept,
                       QStringLiteral("Preferences kept as found"),
                       NoticeText(QStringLiteral("Drovana could not read all of ") + NoticeName(File) +
                                  QStringLiteral(". The file as found is kept as ") + NoticeFileName(Kept) +
                                  QLatin1Char('.')));
    return true;
}

// Acts only on a file seen at load or save that is usable now; a file never seen has no digest to
// compare.
bool TfmMain::KeepChangedElsewhere(const QString& File, const TConfigFile& Target) {
    const auto Found = PrefsFileSeen.constFind(File);
    if (Found == PrefsFileSeen.constEnd() || Target.State != TConfigFile::Usable)
        return true;
    const TPrefsFileSeen Seen = *Found;
    const TFileRead Now = ReadPrefsFile(Target);
    // There is nothing to keep when the file is gone, or when its bytes hash as they did at the
    // last load or save. A file recorded as absent that exists now counts as changed. A read
    // refused for what the file now is, rather than one that failed, becomes a refusal:
    // SaveRefused reports it and returns true, so this returns false.
    if (Now.Result == TFileRead::Missing || (Now.Ok() && Seen.Existed && Digest(Now.Data) == Seen.Digest))
        return true;
    // Swapped for a link, a pipe or another user's file since it was checked.
    if (!Now.Ok() && Now.Result != TFileRead::Failed && Now.Result != TFileRead::TooLarge)
        return !SaveRefused(File, TConfigFile{TConfigFile::Refused, Target.Path, Now.Reason, Now.Reason});

    // From here on, the read either failed, was too large, or found bytes that differ from the
    // recorded digest.
    QString Kept;
    QString Error;
    const QString Name = Target.Path + ChangedElsewhereSuffix + TimeStamp();
    // Readable bytes are written to a new file; a file that cannot be read is kept under a second
    // name for itself.
    if (!(Now.Ok() ? KeepNewFile(Name, Now.Data, &Kept, &Error)
                   : KeepNewName(Target.Path, Name, &Kept, &Error))) {
        TellAboutPrefsFile(
            QStringLiteral("  - FAILURE: The preferences file was changed elsewhere, and that version "
                           "cannot be kept (") +
                Error + QStringLiteral("); it is not replaced"),
            QStringLiteral("Unable to keep ") + File + QStringLiteral(" as changed elsewhere: ") + Error,
            QStringLiteral("Preferences not saved"),
            NoticeText(QStringLiteral("Another program or computer changed ") + NoticeName(File) +
                           QStringLiteral(", and Drovana could not keep that version, so it saves nothing "
                                          "over it."),
                       LogSaysWhy));
        return false;
    }
    // Formats one side of the log line: the size and the ISO time with milliseconds, or "no file"
    // when the earlier state had none.
    const auto Describe = [](bool Exists, qint64 Size, const QDateTime& Modified) {
        return Exists ? QStringLiteral("%1 bytes of %2").arg(Size).arg(Modified.toString(Qt::ISODateWithMs))
                      : QStringLiteral("no file");
    };
    TellAboutPrefsFile(
        QStringLiteral("  - The preferences file was changed elsewhere since Drovana read or saved it "
                       "(then ") +
            Describe(Seen.Existed, Seen.Size, Seen.Modified) + QStringLiteral(", now ") +
            (Now.Ok() ? Describe(true, Now.Size, Now.Modified)
                      : QStringLiteral("a file that cannot be read")) +
            QStringLiteral("); that version is kept as ") + Kept,
        QStringLiteral("Preferences file changed elsewhere, kept as: ") + Kept,
        QStringLiteral("Preferences changed elsewhere"),
        NoticeText(QStringLiteral("Another program or computer changed ") + NoticeName(File) +
                   QStringLiteral(" while Drovana ran. That version is kept as ") + NoticeFileName(Kept) +
                   QStringLiteral(", and Drovana saves its own settings over it.")));
    // Success lets the caller go on and replace the file.
    return true;
}

// The digest and size come from the bytes just written, not read back; the modification time is
// the file's own at Path.
void TfmMain::RememberPrefsFile(const QString& File, const QString& Path, const QByteArray& Data) {
    PrefsFileSeen.insert(File,
                         TPrefsFileSeen{true, Digest(Data), Data.size(), QFileInfo(Path).lastModified()});
}

// Called before a roaming load, which records only the chosen file, so that WriteLocationOnly and
// the saves can tell whether the local file changed later.
void TfmMain::RememberLocalCopy() {
    const QString File = LocalPrefsPath + PrefsFileName;
    const TConfigFile Local = CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath);
    const TFileRead Read = Local.State == TConfigFile::Usable ? ReadPrefsFile(Local) : TFileRead{};
    // A missing file is recorded as absent, so one that appears later is kept as changed
    // elsewhere. An unreadable or refused file gets no entry and is not compared.
    if (Local.State == TConfigFile::Missing)
        PrefsFileSeen.insert(File, TPrefsFileSeen{});
    else if (Read.Ok())
        PrefsFileSeen.insert(File, TPrefsFileSeen{true, Digest(Read.Data), Read.Size, Read.Modified});
    else
        PrefsFileSeen.remove(File);
}

// The local file while roaming reads as "the local copy of <name>", and a file in another folder
// as "<name> in the chosen folder".
QString TfmMain::NoticeName(const QString& File) const {
    const QString Name = NoticeFileName(File);
    if (File != LocalPrefsPath + PrefsFileName)
        return Name + QStringLiteral(" in the chosen folder");
    return PrefsPath == LocalPrefsPath ? Name : QStringLiteral("the local copy of ") + Name;
}

// One event goes to the program log, to the system log with a fixed prefix, and to a notification,
// each with its own wording.
void TfmMain::TellAboutPrefsFile(const QString& LogLine, const QString& SystemLine, const QString& Subtitle,
                                 const QString& Text) {
    AddToLog(LogLine, true);
    SystemLog(QStringLiteral("DROVANA: ") + SystemLine);
    ShowNotification(Subtitle, Text);
}

// The entry makes SaveRefused stop every later save of File until a new load or a restore removes
// it.
void TfmMain::RefusePrefsFile(const QString& File, const QString& Reason, const QString& Brief) {
    RefusedPrefsFiles.insert(File, TRefusal{Reason, Brief});
    TellAboutPrefsFile(
        QStringLiteral("  - FAILURE: Unable to read ") + File + QStringLiteral(": it ") + Reason +
            QStringLiteral(". It is not loaded, and nothing is saved over it."),
        QStringLiteral("Preferences not loaded: ") + File + QLatin1Char(' ') + Reason,
        QStringLiteral("Preferences not loaded"),
        NoticeText(QStringLiteral("Drovana neither reads ") + NoticeName(File) +
                       (PrefsPath == LocalPrefsPath
                            ? QStringLiteral(" nor saves over it, and starts with default settings.")
                            : QStringLiteral(" nor saves over it.")),
                   ItsReason(Brief)));
}

// Returns true, after telling the user, when the file may not be written now or was refused at
// load; the current check takes precedence over the earlier refusal.
bool TfmMain::SaveRefused(const QString& File, const TConfigFile& Target) {
    QString Reason;
    QString Brief;
    if (Target.State == TConfigFile::Refused) {
        Reason = Target.Reason;
        // A check without a brief reason uses its full reason in the notification.
        Brief = Target.Brief.isEmpty() ? Target.Reason : Target.Brief;
    } else if (const auto Earlier = RefusedPrefsFiles.constFind(File);
               Earlier != RefusedPrefsFiles.constEnd()) {
        Reason = QStringLiteral("was not loaded (it ") + Earlier->Reason + QLatin1Char(')');
        Brief = QStringLiteral("was not loaded (it ") + Earlier->Brief + QLatin1Char(')');
    }
    // The file is neither refused now nor was it refused before.
    if (Reason.isEmpty())
        return false;
    TellAboutPrefsFile(
        QStringLiteral("  - FAILURE: Not saved: ") + File + QLatin1Char(' ') + Reason +
            QStringLiteral("; nothing is saved over it"),
        QStringLiteral("Preferences not saved: ") + File + QLatin1Char(' ') + Reason,
        QStringLiteral("Preferences not saved"),
        NoticeText(QStringLiteral("Drovana saves nothing over ") + NoticeName(File) + QLatin1Char('.'),
                   ItsReason(Brief)));
    return true;
}

// Both folders are cleaned. Each time, the folder used is the one holding the file the check
// names, which a link in the local folder may put elsewhere.
void TfmMain::RemoveLeftovers() {
    QStringList Folders = {LocalPrefsPath};
    if (PrefsPath != LocalPrefsPath)
        Folders.append(PrefsPath);
    for (const QString& Folder : Folders) {
        // Beside the file itself, which a link in the local folder may name.
        const QFileInfo Target(CheckPrefsName(Folder, PrefsFileName, LocalPrefsPath).Path);
        const QString Base = Target.fileName();
        const auto IsOurs = [&Base](const QString& Name) { return IsPreferenceFileName(Base, Name); };
        // Only names that IsPreferenceFileName accepts for this base are passed on; each file
        // removed is logged with its folder.
        for (const QString& Name : RemoveLeftoverTemporaryFiles(Target.path(), IsOurs))
            AddToLog(QStringLiteral("  - Removed the leftover of an interrupted save: ") +
                         QDir(Target.path()).filePath(Name),
                     true);
    }
}

// ---- Finding the file

void TfmMain::FindPreferences() {
    // Starts from the local folder on each call. PrefsPath moves to a chosen folder only when the
    // local file names one that holds a usable file.
    LocalPrefsPath = LibraryFolder(false, false, true);
    PrefsPath = LocalPrefsPath;
    OldLayoutMergeError.clear();
    AddToLog(QStringLiteral("Loading Preferences"), true);
    AddToLog(QStringLiteral("- Trying to find preferences (") + LocalPrefsPath + QLatin1Char(')'), true);

    // Only a missing local file starts the merge; a refused or unreadable one is left for the load
    // to handle.
    const QString LocalFile = LocalPrefsPath + PrefsFileName;
    // A local file that is there but may not be used is told about by the load.
    if (CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath).State == TConfigFile::Missing) {
        AddToLog(QStringLiteral("- No Preferences found. Attempting to find older preferences version."),
                 true);
        bool Merged = false;
        try {
            // The local folder is merged first. The merged file may name a chosen folder, whose
            // older files are then merged there as well.
            Merged = MergeOldPreferences(LocalPrefsPath);
            if (Merged) {
                const QString Folder = TIniFile::ReadTextValue(
                    ReadPrefsText(LocalFile, CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath)),
                    SectionLocation, QStringLiteral("Path"), LocalPrefsPath);
                // A merged file without a Path key reads as the local folder, and no second merge
                // runs.
                if (Folder != LocalPrefsPath) {
                    AddToLog(QStringLiteral("- Old preferences suggest roaming: ") + Folder, true);
                    MergeOldPreferences(Folder);
                }
            }
        } catch (const std::exception& Error) {
            // No blank file may take the merged file's place: the next start tries again.
            PrefsIni.reset();
            OldLayoutMergeError = QString::fromLocal8Bit(Error.what());
            TellAboutPrefsFile(
                QStringLiteral("- FAILURE: Unable to merge the older preferences version: ") +
                    OldLayoutMergeError,
                QStringLiteral("Unable to merge the older preferences version: ") + OldLayoutMergeError,
                QStringLiteral("Preferences not merged"),
                NoticeText(QStringLiteral("Drovana could not merge its older preferences. Nothing is saved "
                                          "over them; they are tried again at the next start."),
                           LogSaysWhy));
        }
        // A blank file is written only when there was nothing to merge. After a failed merge
        // nothing is written, so the local file stays missing and the merge runs again at the next
        // start.
        if (!Merged && OldLayoutMergeError.isEmpty()) {
            AddToLog(QStringLiteral("- No old preferences found. Creating blank Preferences (") + LocalFile +
                         QLatin1Char(')'),
                     true);
            // The blank file holds the Location section alone, naming the local folder.
            OpenPreferencesIni(LocalFile, TIniFile::StartEmpty);
            PrefsIni->WriteString(SectionLocation, QStringLiteral("Path"), LocalPrefsPath);
            ReleasePrefsIni();
        }
    }

    try {
        // Checked again, since the merge or the blank file above may have just created it.
        const TConfigFile Local = CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath);
        if (Local.State == TConfigFile::Usable) {
            AddToLog(QStringLiteral("- Check for roaming preferences."), true);
            const QString Folder = TIniFile::ReadTextValue(ReadPrefsText(LocalFile, Local), SectionLocation,
                                                           QStringLiteral("Path"), LocalPrefsPath);
            // No check is made when the local file names its own folder.
            const TConfigFile Custom = Folder == LocalPrefsPath
                                           ? TConfigFile{}
                                           : CheckPrefsName(Folder, PrefsFileName, LocalPrefsPath);
            if (Folder == LocalPrefsPath) {
                // Not roaming.
            } else if (Custom.State == TConfigFile::Usable) {
                AddToLog(QStringLiteral("- Roaming: Preferences will be read from: ") + Folder +
                             PrefsFileName,
                         true);
                // From here on, saves and loads go to this folder, and the local file becomes its
                // copy.
                PrefsPath = Folder;
            } else if (Custom.State == TConfigFile::Missing) {
                AddToLog(QStringLiteral("- Roaming: Preferences suggested roaming, but no files found at ") +
                             Folder + QLatin1Char('.'),
                         true);
            } else {
                // As when the file is not there: the local copy of it serves, and the next save
                // names the local folder.
                const QString Why = Folder + PrefsFileName + QLatin1Char(' ') + Custom.Reason;
                TellAboutPrefsFile(
                    QStringLiteral("- Roaming: Preferences are not read from ") + Why +
                        QStringLiteral("; the local copy is used, and nothing is saved over it."),
                    QStringLiteral("Preferences not read: ") + Why, QStringLiteral("Preferences not loaded"),
                    NoticeText(QStringLiteral("Drovana neither reads ") + NoticeName(Folder + PrefsFileName) +
                                   QStringLiteral(" nor saves over it; it uses the copy in its local folder, "
                                                  "and saves there."),
                               ItsReason(Custom.Brief)));
            }
        }
    } catch (const std::exception&) {
        // The local folder serves; the file's own problems show when it is loaded.
        PrefsIni.reset();
    }
    // Rethrown only after the roaming check, so PrefsPath is already set when the caller learns
    // that the merge failed.
    if (!OldLayoutMergeError.isEmpty())
        throw TIniFileError(OldLayoutMergeError.toStdString());
}

// Returns false when any of the three files is missing, and true when all are there, whether they
// were merged or a newer file was kept. A read or write that fails throws.
bool TfmMain::MergeOldPreferences(const QString& Folder) {
    QList<TConfigFile> OldFiles;
    for (const QString& Name : {OldLocationFile, OldSettingsFile, OldSharesFile})
        OldFiles.append(CheckPrefsName(Folder, Name, LocalPrefsPath));
    // A refused file counts as present here; the read below then throws for it.
    const bool Found = std::all_of(OldFiles.begin(), OldFiles.end(), [](const TConfigFile& File) {
        return File.State != TConfigFile::Missing;
    });
    if (!Found)
        return false;
    AddToLog(QStringLiteral("- Found older preferences version."), true);
    QList<QList<QByteArray>> Texts;
    QStringList Paths;
    for (const QString& Name : {OldLocationFile, OldSettingsFile, OldSharesFile}) {
        // Texts grows by one per name, so its size indexes the check made for the same name above.
        const TConfigFile& Old = OldFiles[Texts.size()];
        Texts.append(SplitLines(ReadPrefsText(Folder + Name, Old)));
        Paths.append(Old.Path);
    }
    AddToLog(QStringLiteral("- Merging (") + Folder + QStringLiteral(": ") + OldLocationFile +
                 QStringLiteral(", ") + OldSettingsFile + QStringLiteral(", ") + OldSharesFile +
                 QStringLiteral(")."),
             true);

    const QString File = Folder + PrefsFileName;
    const TConfigFile Target = CheckPrefsName(Folder, PrefsFileName, LocalPrefsPath);
    if (Target.State == TConfigFile::Refused)
        throw TIniFileError(
            QStringLiteral("%1 is not written: it %2").arg(File, Target.Reason).toStdString());
    // A target as new as the newest old file, or newer, is kept, and the old files stay untouched.
    if (Target.State == TConfigFile::Usable) {
        // A synced folder may already hold what another computer saved since.
        if (QFileInfo(Target.Path).lastModified() >= NewestModification(Paths)) {
            AddToLog(QStringLiteral("- Keeping the newer preferences file (") + File +
                         QStringLiteral("); the older version is not merged into it."),
                     true);
            return Found;
        }
        QString Error;
        // The previous target is backed up before it is replaced, and the merge stops if that
        // fails.
        if (!KeepBackupCopy(Target.Path, Target.Path + BackupSuffix, &Error))
            throw TIniFileError(
                QStringLiteral("Unable to keep a backup of %1: %2").arg(File, Error).toStdString());
    }
    // Two empty lines go between the parts. A location file of two lines, a settings file of ten
    // and a shares file of twenty give 36 lines.
    const QList<QByteArray> Lines = Texts[0] + QList<QByteArray>{QByteArray(), QByteArray()} + Texts[1] +
                                    QList<QByteArray>{QByteArray(), QByteArray()} + Texts[2];
    QByteArray Text;
    // Every line ends with a line feed, the last one included.
    for (const QByteArray& Line : Lines)
        Text += Line + '\n';
    QString Error;
    // The folders are made first, since a chosen folder may not exist yet.
    if (!MakeFolders(Folder) || !WriteFileAtomically(Target.Path, Text, &Error))
        throw TIniFileError(QStringLiteral("Unable to write %1: %2").arg(File, Error).toStdString());
    return Found;
}

// A restore sets KeepBackupsOnNextSave for its own save, so the ".bak" files still hold what the
// restore replaced. The flag is cleared here and serves only one save.
void TfmMain::BackupPreferencesFile() {
    AddToLog(QStringLiteral("  - Creating backup"), true);
    if (KeepBackupsOnNextSave) {
        KeepBackupsOnNextSave = false;
        return;
    }
    QStringList Folders = {LocalPrefsPath};
    if (PrefsPath != LocalPrefsPath)
        Folders.append(PrefsPath);
    // When a chosen folder is in use, it is backed up too, since both files are replaced.
    for (const QString& Folder : Folders) {
        // The file stays where it is until the new one replaces it; the backup is a second name for
        // it, or a copy, beside the file itself (which a link in the local folder names). Nothing
        // is copied out of a file that may not be used.
        const QString File = Folder + PrefsFileName;
        const TConfigFile Target = CheckPrefsName(Folder, PrefsFileName, LocalPrefsPath);
        // Refused or missing files get no backup.
        if (Target.State != TConfigFile::Usable)
            continue;
        // A file whose load found unread parts was kept as found instead. If its ".bak" holds
        // shares it stays as it is, while a ".bak" without shares is replaced.
        const QString Backup = Target.Path + BackupSuffix;
        // A file that its load could not read in full is kept as found instead, and the backup it
        // would replace may be the last complete version.
        if (BackupsKeptThisRun.contains(File) && FileHoldsShares(Backup)) {
            AddToLog(QStringLiteral("  - Keeping the backup ") + Backup +
                         QStringLiteral(" as it is: it holds shares, and ") + File +
                         QStringLiteral(" could not be read in full when it was loaded"),
                     true);
            continue;
        }
        QString Error;
        // A failed backup is logged, and the save goes on.
        if (!KeepBackupCopy(Target.Path, Backup, &Error))
            AddToLog(QStringLiteral("  - FAILURE: Unable to keep a backup of ") + File +
                         QStringLiteral(": ") + Error,
                     true);
    }
}

// ---- Saving

bool TfmMain::SavePreferences(bool Terminating) {
    // Returns true only when the chosen file itself was written; a save that wrote only the local
    // copy returns false.
    SystemLog(QStringLiteral("DROVANA: Saving Preferences") +
              (Terminating ? QStringLiteral(" (Terminating App)") : QString()));
    AddToLog(QStringLiteral("Saving Preferences"), true);
    if (!Terminating) {
        // The helper gets the new list and is told to update every server again. This step is
        // skipped when the app terminates.
        AddToLog(QStringLiteral("  - Sending Helpertool Force Update"), true);
        UpdateHelperChecklist();
        SendHelperMessage(QStringLiteral("FORCEUPDATEALL"));
    }
    const QString File = PrefsPath + PrefsFileName;
    const QString LocalFile = LocalPrefsPath + PrefsFileName;
    const TConfigFile Target = CheckPrefsName(PrefsPath, PrefsFileName, LocalPrefsPath);
    const bool Roaming = PrefsPath != LocalPrefsPath;
    const TConfigFile LocalTarget =
        Roaming ? CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath) : Target;
    // As in WriteLocationOnly, with a failed merge and no local file, writing one would stop the
    // merge from running at the next start.
    if (!OldLayoutMergeError.isEmpty() && LocalTarget.State == TConfigFile::Missing) {
        AddToLog(QStringLiteral("  - FAILURE: Not saved, so that the older preferences version can still be "
                                "merged at the next start (") +
                     OldLayoutMergeError + QLatin1Char(')'),
                 true);
        ShowNotification(
            QStringLiteral("Preferences not saved"),
            NoticeText(QStringLiteral("Drovana could not merge its older preferences, so it saves "
                                      "nothing over them."),
                       LogSaysWhy));
        return false;
    }
    // The refusal checks come first, so the user is told before anything is removed, kept or
    // written.
    const bool ChosenRefused = SaveRefused(File, Target);
    // The local copy of a custom file is only a copy: the custom file is saved all the same. And
    // when the custom file may not be written (it was refused at the start, or swapped for a pipe
    // or a link since), the local copy is where the settings in memory are kept.
    const bool LocalCopy = Roaming && !SaveRefused(LocalFile, LocalTarget);
    // Nothing may be written: either no chosen folder is in use and the file is refused, or both
    // files are refused.
    if (ChosenRefused && !LocalCopy)
        return false;
    // Leftovers of an earlier interrupted save are removed before this save creates its own
    // temporary file.
    RemoveLeftovers();
    // Only the files about to be written are checked. A failed keep stops the save, so a version
    // that could not be kept is not replaced.
    if ((!ChosenRefused && (!KeepChangedElsewhere(File, Target) || !KeepUnreadCopy(File, Target))) ||
        (LocalCopy &&
         (!KeepChangedElsewhere(LocalFile, LocalTarget) || !KeepUnreadCopy(LocalFile, LocalTarget))))
        return false;
    // Runs after the keeps, so a file changed elsewhere is first kept under its own name and then
    // backed up.
    BackupPreferencesFile();

    // The local file takes the place of a refused chosen file.
    const QString Saved = ChosenRefused ? LocalFile : File;
    const TConfigFile& SavedTarget = ChosenRefused ? LocalTarget : Target;
    if (ChosenRefused)
        AddToLog(QStringLiteral("  - Saving the local copy only"), true);
    AddToLog(QStringLiteral("  - Opening INI file (") + Saved + QLatin1Char(')'), true);
    // Written whole from an empty object: nothing of the previous file survives but what is in
    // memory. A link in the local folder stays: the file it names is written.
    OpenPreferencesIni(SavedTarget.Path, TIniFile::StartEmpty);
    SaveApplicationSettings();
    SaveShareDefinitions();
    QString Error;
    QByteArray Written;
    // A failed write leaves the file as it was, and the copies kept above remain.
    if (!ReleasePrefsIni(&Error, &Written)) {
        TellAboutPrefsFile(QStringLiteral("  - FAILURE: Unable to write the preferences file (") + Saved +
                               QStringLiteral("): ") + Error,
                           QStringLiteral("Saving Preferences failed: ") + Error,
                           QStringLiteral("Preferences not saved"),
                           NoticeText(QStringLiteral("Drovana could not write ") + NoticeName(Saved) +
                                          QStringLiteral(", which stays as it was."),
                                      LogSaysWhy));
        return false;
    }
    // The bytes written become the base for the next changed-elsewhere test.
    RememberPrefsFile(Saved, SavedTarget.Path, Written);

    // When the chosen file was refused, the local file is the one written above, so there is
    // nothing to copy.
    if (Roaming && !ChosenRefused) {
        AddToLog(QStringLiteral("  - Making a copy of the custom file (") + File + QLatin1Char(')'), true);
        // The local entry is remembered with the written bytes only when the copy succeeds.
        AddToLog(QStringLiteral("    to local Library (") + LocalFile + QLatin1Char(')'), true);
        // The bytes just written: the custom file may be changed by others at any moment.
        if (LocalCopy && !WriteFileAtomically(LocalTarget.Path, Written, &Error))
            AddToLog(QStringLiteral("  - FAILURE: Unable to copy the custom file: ") + Error, true);
        else if (LocalCopy)
            RememberPrefsFile(LocalFile, LocalTarget.Path, Written);
    }
    AddToLog(QStringLiteral("  - Saving Preferences Finished"), true);
    // false tells the caller that the chosen file itself was not saved.
    return !ChosenRefused;
}

// Any exception from the writer is logged and ends this step only; SavePreferences still writes
// the shares and the file.
void TfmMain::SaveApplicationSettings() {
    AddToLog(QStringLiteral("  - Saving application settings"), true);
    try {
        if (!PrefsIni)
            throw TIniFileError("no preferences file is open");
        WriteApplicationKeys(*PrefsIni);
    } catch (const std::exception&) {
        AddToLog(QStringLiteral("  - FAILURE: Unable to save settings"), true);
        return;
    }
    AddToLog(QStringLiteral("  - Done Saving application settings"), true);
}

// Also run into a scratch file by FindUnreadParts, so the keys written here are also the keys a
// load counts as read.
void TfmMain::WriteApplicationKeys(TIniFile& Ini) {
    Ini.WriteString(SectionLocation, QStringLiteral("Path"), PrefsPath);
    Ini.WriteInteger(SectionInfo, QStringLiteral("FormatVersion"), FormatVersion);
    // The count that LoadShareDefinitions takes as its upper limit; it equals the number of share
    // sections SaveShareDefinitions writes.
    Ini.WriteInteger(SectionInfo, QStringLiteral("ShareCount"), int(Shares.size()));

    const QString& App = SectionApplication;
    Ini.WriteBool(App, QStringLiteral("ShowNotifications"), ShowNotifications);
    Ini.WriteBool(App, QStringLiteral("FilterNotifications"), FilterNotifications);
    Ini.WriteBool(App, QStringLiteral("UseSSHStatusPolling"), UseSSHStatusPolling);
    Ini.WriteBool(App, QStringLiteral("RemountOnWakeup"), RemountOnWakeup);
    Ini.WriteBool(App, QStringLiteral("QuickUnmount"), QuickUnmount);
    Ini.WriteInteger(App, QStringLiteral("SSHStatusFrequency"), SSHStatusFrequency);
    Ini.WriteBool(App, QStringLiteral("SuccessFullPingRequired"), SuccessFullPingRequired);
    Ini.WriteInteger(App, QStringLiteral("MountOnAppear_Attempts"), MountOnAppear_Attempts);
    Ini.WriteBool(App, QStringLiteral("AutoRun"), AutoRun);
    Ini.WriteBool(App, QStringLiteral("RestoreWindowPosition"), RestoreWindowPosition);
    // Taken from the window as it stands, not from the Prefs_ members read at load, which is why
    // these keys are among the rewritten keys.
    Ini.WriteInteger(App, QStringLiteral("Prefs_Width"), width());
    Ini.WriteInteger(App, QStringLiteral("Prefs_Height"), height());
    Ini.WriteInteger(App, QStringLiteral("Prefs_Left"), x());
    Ini.WriteInteger(App, QStringLiteral("Prefs_Top"), y());
    Ini.WriteBool(App, QStringLiteral("RevealInFinderShowContent"), RevealInFinderShowContent);
    Ini.WriteBool(App, QStringLiteral("MenuGroupHasHorizontalLine"), MenuGroupHasHorizontalLine);
    // True only while the three protected values still equal what they were when the stored block
    // could not be deciphered.
    const bool Unchanged = PasswordForPreferences == SecretSauceFlagsAtLoad[0] &&
                           PasswordForQuit == SecretSauceFlagsAtLoad[1] &&
                           AppPassword == SecretSauceAppPasswordAtLoad;
    // A block that could not be read goes back as found, so a file written under another cipher
    // key keeps its password. Once anything changes, a new block is built: Preferences protected,
    // Quit not, and password "pw" give "10pw" before ciphering.
    if (!UndecipheredSecretSauce.isEmpty() && Unchanged)
        Ini.WriteString(App, QStringLiteral("SecretSauce"), UndecipheredSecretSauce);
    else
        Ini.WriteString(App, QStringLiteral("SecretSauce"),
                        PrefsCipher().EncryptString(BoolLine(PasswordForPreferences) +
                                                    BoolLine(PasswordForQuit) + AppPassword));

    const QString& Defaults = SectionShareDefaults;
    Ini.WriteString(Defaults, QStringLiteral("MenuLabel"), NewShareDefaults.MenuLabel);
    Ini.WriteBool(Defaults, QStringLiteral("Enabled"), NewShareDefaults.Enabled);
    Ini.WriteBool(Defaults, QStringLiteral("AutoLabel"), NewShareDefaults.AutoLabel);
    Ini.WriteBool(Defaults, QStringLiteral("AutoLabel_MountType"), NewShareDefaults.AutoLabel_MountType);
    Ini.WriteBool(Defaults, QStringLiteral("AutoLabel_RemotePath"), NewShareDefaults.AutoLabel_RemotePath);
    Ini.WriteBool(Defaults, QStringLiteral("AutoLabel_ServerName"), NewShareDefaults.AutoLabel_ServerName);
    Ini.WriteBool(Defaults, QStringLiteral("AutoLabel_WakeOnLAN"), NewShareDefaults.AutoLabel_WakeOnLAN);
    Ini.WriteBool(Defaults, QStringLiteral("Default_PingFirst"), NewShareDefaults.Default_PingFirst);
    // Written as text. ReadShareType turns text that names no type into stUndefined when it is
    // read back.
    Ini.WriteString(Defaults, QStringLiteral("ShareType"), ShareTypeToStr(NewShareDefaults.ShareType));
    Ini.WriteBool(Defaults, QStringLiteral("Default_UseVolumes"), NewShareDefaults.Default_UseVolumes);
    Ini.WriteString(Defaults, QStringLiteral("CustomMountPath"), NewShareDefaults.CustomMountPath);
}

// A user name or password as it goes into the file: a value that could not be deciphered when it
// was read goes back exactly as it was, as long as nobody changed it.
QString TfmMain::StoredCredential(const QString& GUID, const char* Key, const QString& Value) {
    if (Value.isEmpty())
        return Value;
    // Empty values go out empty and unenciphered. The key GUID + "/" + Key must match the one
    // ReadCredential stores under and CheckCredentialsReadable looks up.
    if (!UndecipheredValues.isEmpty()) {
        const auto Kept = UndecipheredValues.constFind(GUID + QLatin1Char('/') + QLatin1String(Key));
        // An undeciphered value left unchanged is still the stored text, so it goes back as it is
        // instead of being enciphered a second time.
        if (Kept != UndecipheredValues.constEnd() && *Kept == Value)
            return Value;
    }
    return PrefsCipher().EncryptString(Value);
}

// Sections are numbered by position from Share_1, so any gaps in the numbers read at load close
// here.
void TfmMain::SaveShareDefinitions() {
    if (!PrefsIni)
        return;
    AddToLog(QStringLiteral("  - Saving Share definitions"), true);
    try {
        TIniFile& Ini = *PrefsIni;
        // Each share's RemotePath in memory loses its trailing slash as well, so the list and the
        // file agree; the sections are appended in list order.
        for (qsizetype I = 0; I < Shares.size(); ++I) {
            // The list itself loses the slash too.
            CutTrailingSlash(Shares[I].RemotePath);
            // Thousands of sections that nothing looks up: written as text at once.
            TIniFile::TAppendedSection Writer = Ini.AppendSection(ShareSection(I));
            // Each section gets the same 36 keys in the same order as the check at load.
            WriteShareKeys(Writer, Shares[I]);
        }
    } catch (const std::exception&) {
        // The remaining keys are not written; the closing line says the step ended.
    }
    AddToLog(QStringLiteral("  - Done Saving Share definitions"), true);
}

// TKeys is either a section being written or a TSectionCheck. One list of key names and
// conversions serves both, so a key added here is both saved and counted as read at load.
template <typename TKeys> void TfmMain::WriteShareKeys(TKeys& Keys, const TNetworkShare& Share) {
    Keys.String("ShareGUID", Share.ShareGUID);
    Keys.Bool("isSeparatorLine", Share.isSeparatorLine);
    Keys.Bool("isEnabledInMenu", Share.isEnabledInMenu);
    Keys.String("MenuName", Share.MenuName);
    Keys.Bool("RevealOnMount", Share.RevealOnMount);
    Keys.Bool("autoMenuName", Share.autoMenuName);
    Keys.Bool("autoNameServerName", Share.autoNameServerName);
    Keys.Bool("autoNamePath", Share.autoNamePath);
    Keys.Bool("autoNameType", Share.autoNameType);
    Keys.Bool("autoNameWOL", Share.autoNameWOL);
    Keys.String("URL", Share.URL);
    Keys.String("RemotePath", Share.RemotePath);
    Keys.String("NFSOptions", Share.NFSOptions);
    Keys.String("SSHFSOptions", Share.SSHFSOptions);
    Keys.Integer("Port", Share.Port);
    Keys.String("ShareType", ShareTypeToStr(Share.ShareType));
    Keys.Bool("UseSSL", Share.UseSSL);
    Keys.String("Domain", Share.Domain);
    Keys.Bool("UseVolumes", Share.UseVolumes);
    Keys.String("CustomMountPath", Share.CustomMountPath);
    Keys.Bool("CustomIsMountPoint", Share.CustomIsMountPoint);
    Keys.Bool("UseLogin", Share.UseLogin);
    // Credentials pass through StoredCredential in both uses, so the check compares the stored
    // form with what was read.
    Keys.String("Username", StoredCredential(Share.ShareGUID, "Username", Share.Username));
    Keys.String("Password", StoredCredential(Share.ShareGUID, "Password", Share.Password));
    Keys.String("FallbackServerGUID", Share.FallbackServerGUID);
    Keys.Bool("AutoMount", Share.AutoMount);
    Keys.Bool("AutoMountOnChange", Share.AutoMountOnChange);
    Keys.Bool("AutoMountOnAppear", Share.AutoMountOnAppear);
    Keys.Bool("AutoRunThisScript", Share.AutoRunThisScript);
    Keys.String("AutoRunScript", Share.AutoRunScript);
    Keys.Bool("WakeOnLAN", Share.WakeOnLAN);
    Keys.String("WOLMac", Share.WOLMac);
    Keys.String("WOLBroadcast", Share.WOLBroadcast);
    Keys.Integer("WOLDelay", Share.WOLDelay);
    Keys.Integer("WOLPort", Share.WOLPort);
    Keys.Bool("PingFirst", Share.PingFirst);
}

// ---- Loading

void TfmMain::LoadPreferences(const QByteArray* AsFound) {
    // AsFound is the text a restore chose; it serves only to judge what the load could not read.
    // While the box is disabled, cbCustomPrefsLocationChange returns at once, so setting the box
    // during the load does not run its handler.
    cbCustomPrefsLocation->setEnabled(false);
    edCustomPrefsLocation->setEnabled(false);

    const bool Roaming = PrefsPath != LocalPrefsPath;
    // The local file's state is recorded first, since the load below records only the chosen file.
    if (Roaming)
        RememberLocalCopy();
    // If a chosen file was not read in full, its local copy may replace it. After a restore both
    // files hold the same text, so that step is skipped.
    const TLoadOutcome Outcome = LoadPreferencesFile(PrefsPath, AsFound);
    // A restore wrote the same text into both folders.
    if (Roaming && !AsFound && Outcome != TLoadOutcome::Full)
        LoadLocalCopyInstead(Outcome);
    // The tree is rebuilt from whichever file was loaded last.
    RebuildShareTree(QString());

    cbCustomPrefsLocation->setEnabled(true);
    edCustomPrefsLocation->setEnabled(true);
}

// Returns Full when everything was read, Partial when findings remain but some sections were read,
// and Nothing for a new, refused, unreadable or sectionless file. All settings and the share list
// are replaced, so a second call overwrites the first.
TfmMain::TLoadOutcome TfmMain::LoadPreferencesFile(const QString& Folder, const QByteArray* AsFound) {
    const QString File = Folder + PrefsFileName;
    AddToLog(QStringLiteral("Loading Preferences (") + File + QLatin1Char(')'), true);
    const TConfigFile Source = CheckPrefsName(Folder, PrefsFileName, LocalPrefsPath);
    const bool New = Source.State == TConfigFile::Missing;
    const QString Opening =
        New ? QStringLiteral("  - Creating new INI file (") : QStringLiteral("  - Opening INI file (");
    AddToLog(Opening + File + QLatin1Char(')'), true);
    RemoveLeftovers();
    // Earlier entries for this file are dropped, so whatever remains after this call comes from
    // this load alone.
    UnreadFiles.remove(File);
    RefusedPrefsFiles.remove(File);
    BackupsKeptThisRun.remove(File);
    // Recorded as absent until the read below says otherwise, so a file that another computer
    // creates later is kept as changed elsewhere before a save.
    PrefsFileSeen.insert(File, TPrefsFileSeen{});
    // Opened empty and filled by SetText from the bytes read below, so the text judged is the text
    // that was checked.
    OpenPreferencesIni(File, TIniFile::StartEmpty);
    const TFileRead Read = Source.State == TConfigFile::Usable ? ReadPrefsFile(Source) : TFileRead{};
    bool Unreadable = false;
    // A refused name, or a file that turns out not to be a regular file or not the user's own, is
    // refused for this whole run.
    if (Source.State == TConfigFile::Refused || Read.Result == TFileRead::NotRegular ||
        Read.Result == TFileRead::Untrusted) {
        // Loaded as a new file, and never replaced in this run.
        if (Source.State == TConfigFile::Refused)
            RefusePrefsFile(File, Source.Reason, Source.Brief);
        else
            RefusePrefsFile(File, Read.Reason, Read.Reason);
        // With no entry, KeepChangedElsewhere skips the file, while the refusal stops any save
        // over it.
        PrefsFileSeen.remove(File);
        Unreadable = true;
    } else if (Read.Ok()) {
        // Only this branch fills PrefsIni; every other case loads the defaults below.
        PrefsIni->SetText(Read.Data);
        PrefsFileSeen.insert(File, TPrefsFileSeen{true, Digest(Read.Data), Read.Size, Read.Modified});
    } else if (!New) {
        // Loaded as a new file; the file itself is kept as found before a save replaces it.
        AddToLog(QStringLiteral("  - FAILURE: Unable to read ") + File + QStringLiteral(": it ") +
                     Read.Reason,
                 true);
        AddToLog(QStringLiteral("  - The file is kept as found before it is next saved"), true);
        PrefsFileSeen.remove(File);
        Unreadable = true;
        // An entry without text: before a save replaces the file, KeepUnreadCopy keeps it under a
        // second name.
        UnreadFiles.insert(File, TUnreadFile{});
        BackupsKeptThisRun.insert(File);
    }
    // Cleared on every load, so entries from a previous file cannot mark this file's values.
    UndecipheredValues.clear();
    UndecipheredSecretSauce.clear();

    // The new-share fields take the Default* members as they stand, which earlier loads may have
    // set.
    if (New || Unreadable) {
        AddToLog(QStringLiteral("  - Creating default preferences"), true);
        NewShareDefaults.MenuLabel = DefaultMenuName;
        NewShareDefaults.Enabled = DefaultEnabledInMenu;
        NewShareDefaults.AutoLabel = DefaultAutoMenuName;
        NewShareDefaults.AutoLabel_MountType = DefaultAutoNameType;
        NewShareDefaults.AutoLabel_RemotePath = DefaultAutoNamePath;
        NewShareDefaults.AutoLabel_ServerName = DefaultAutoNameServerName;
        NewShareDefaults.AutoLabel_WakeOnLAN = DefaultAutoNameWOL;
        NewShareDefaults.Default_PingFirst = DefaultPingFirst;
        NewShareDefaults.ShareType = DefaultShareType;
        NewShareDefaults.Default_UseVolumes = DefaultUseVolumes;
        NewShareDefaults.CustomMountPath = AbsolutePath(DefaultCustomMountPath);
        ShowNotifications = true;
        FilterNotifications = true;
        UseSSHStatusPolling = true;
        RemountOnWakeup = false;
        QuickUnmount = true;
        SSHStatusFrequency = 5;
        SuccessFullPingRequired = true;
        MountOnAppear_Attempts = 50;
        AutoRun = true;
        RestoreWindowPosition = false;
        // The current geometry is used, so with RestoreWindowPosition off the window stays where
        // it is.
        Prefs_Width = width();
        Prefs_Height = height();
        Prefs_Left = x();
        Prefs_Top = y();
        RevealInFinderShowContent = false;
        MenuGroupHasHorizontalLine = true;
        PasswordForPreferences = false;
        PasswordForQuit = false;
        AppPassword.clear();
    } else {
        LoadApplicationSettings();
    }

    cbPrefs_RestoreWindowPosition->setChecked(RestoreWindowPosition);
    if (RestoreWindowPosition) {
        resize(Prefs_Width, height());
        resize(width(), Prefs_Height);
        move(x(), Prefs_Top);
        move(Prefs_Left, y());
        // Stored by another screen layout, or while the window stood partly beyond an edge.
        KeepWindowOnScreen();
    }

    // The loaded defaults become the Default* members that the rest of the program uses for new
    // shares.
    DefaultShareType = NewShareDefaults.ShareType;
    DefaultUseVolumes = NewShareDefaults.Default_UseVolumes;
    DefaultMenuName = NewShareDefaults.MenuLabel;
    DefaultEnabledInMenu = NewShareDefaults.Enabled;
    DefaultAutoNameServerName = NewShareDefaults.AutoLabel_ServerName;
    DefaultAutoNamePath = NewShareDefaults.AutoLabel_RemotePath;
    DefaultAutoNameType = NewShareDefaults.AutoLabel_MountType;
    DefaultAutoNameWOL = NewShareDefaults.AutoLabel_WakeOnLAN;
    DefaultAutoMenuName = NewShareDefaults.AutoLabel;
    DefaultPingFirst = NewShareDefaults.Default_PingFirst;
    // Made absolute again: a stored "~/Mounts" becomes a path under the home folder.
    DefaultCustomMountPath = AbsolutePath(NewShareDefaults.CustomMountPath);

    ShowPreferencesInControls();

    // Runs for a new or refused file too; PrefsIni then holds nothing, and the share list ends up
    // empty.
    LoadShareDefinitions();
    // A load that read the file is Full unless the findings below say otherwise.
    TLoadOutcome Outcome = New || Unreadable ? TLoadOutcome::Nothing : TLoadOutcome::Full;
    if (!New && !Unreadable) {
        TIniFile Found;
        // After a restore, findings are judged against the text the user chose, not the rewritten
        // copy on disk, whose Location path and dropped lines would hide or add differences.
        if (AsFound)
            Found.SetText(*AsFound);
        const TIniFile& AsRead = AsFound ? Found : *PrefsIni;
        const QStringList Findings = FindUnreadParts(AsRead);
        if (!Findings.isEmpty()) {
            // With no section read at all, such as a file of comments only, the outcome is
            // Nothing.
            Outcome = AsRead.Sections().isEmpty() ? TLoadOutcome::Nothing : TLoadOutcome::Partial;
            // Marked readable: KeepUnreadCopy writes this text as read before the next save.
            UnreadFiles.insert(File, TUnreadFile{AsRead.TextAsRead(), true});
            BackupsKeptThisRun.insert(File);
            AddToLog(QStringLiteral("  - Not all of the file could be read as it stands; it is kept as found "
                                    "before it is next saved:"),
                     true);
            // Only the first MaxFindingsLogged are listed, so 25 findings give 20 lines and "and 5
            // more".
            for (const QString& Finding : Findings.mid(0, MaxFindingsLogged))
                AddToLog(QStringLiteral("    - ") + Finding, false);
            if (Findings.size() > MaxFindingsLogged)
                AddToLog(QStringLiteral("    - and %1 more").arg(Findings.size() - MaxFindingsLogged), false);
        }
    }
    AddToLog(QStringLiteral("  - Closing Preferences."), true);
    // Reset without ReleasePrefsIni, the path that calls UpdateFile.
    PrefsIni.reset();
    return Outcome;
}

// Chosen is the outcome of the chosen file's load. The local file is loaded only when it is
// usable, readable, and holds settings or shares.
void TfmMain::LoadLocalCopyInstead(TLoadOutcome Chosen) {
    const QString ChosenFile = PrefsPath + PrefsFileName;
    const QString LocalFile = LocalPrefsPath + PrefsFileName;
    const TConfigFile Local = CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath);
    if (Local.State != TConfigFile::Usable)
        return;
    const TFileRead Read = ReadPrefsFile(Local);
    if (!Read.Ok()) {
        // What it holds is unknown: it is kept as found before the next save replaces it.
        if (Read.Result == TFileRead::Failed || Read.Result == TFileRead::TooLarge) {
            AddToLog(QStringLiteral("  - The local copy ") + LocalFile +
                         QStringLiteral(" cannot be read either (it ") + Read.Reason +
                         QStringLiteral("); it is kept as found before it is next saved"),
                     true);
            // Only a failed or too-large read is kept as found; other results leave the local file
            // untouched and unrecorded.
            UnreadFiles.insert(LocalFile, TUnreadFile{});
            BackupsKeptThisRun.insert(LocalFile);
        }
        return;
    }
    // Right after a folder is chosen, the local file holds only [Location]; the probe then rejects
    // it and the chosen file's partial load stands.
    TIniFile Probe;
    Probe.SetText(Read.Data);
    // The local file of a folder just chosen names only that folder.
    if (!IsPreferenceFile(Probe) && !HoldsShares(Probe))
        return;
    AddToLog(QStringLiteral("  - Not all of ") + ChosenFile +
                 QStringLiteral(" could be read; trying its local copy"),
             true);
    // Replaces every setting and share loaded from the chosen file. Chosen Partial with local Full
    // keeps the local file, and chosen Nothing keeps it even if it is only Partial, while chosen
    // Partial with local Partial reloads the chosen file.
    const TLoadOutcome Outcome = LoadPreferencesFile(LocalPrefsPath, nullptr);
    // A local copy that is not whole either still holds more than a chosen file of which nothing
    // could be read; else the chosen file, the one in use, is loaded again. Either way the other
    // one is kept as found before a save replaces it.
    if (Outcome == TLoadOutcome::Full || Chosen == TLoadOutcome::Nothing) {
        // A refused file is not saved over: the saves keep the settings in the local copy only.
        const QString Next = RefusedPrefsFiles.contains(ChosenFile)
                                 ? QStringLiteral("the next save writes the local copy only")
                                 : QStringLiteral("the next save writes both");
        TellAboutPrefsFile(
            QStringLiteral("  - The local copy ") + LocalFile + QStringLiteral(" is used instead of ") +
                ChosenFile + QStringLiteral("; ") + Next,
            QStringLiteral("Preferences read from the local copy ") + LocalFile +
                QStringLiteral(": not all of ") + ChosenFile + QStringLiteral(" could be read"),
            QStringLiteral("Local copy of preferences used"),
            NoticeText(QStringLiteral("Drovana could not read all of ") + NoticeName(ChosenFile) +
                       QStringLiteral(" and uses its local copy instead; ") + Next + QLatin1Char('.')));
        return;
    }
    AddToLog(QStringLiteral("  - The local copy cannot be read in full either; ") + ChosenFile +
                 QStringLiteral(" is loaded again"),
             true);
    // Brings back the chosen file's settings, and that load rebuilds its entries in the maps.
    LoadPreferencesFile(PrefsPath, nullptr);
}

// Besides filling the controls, it writes both spin-edit settings back from their spin edits and
// applies the timer, which is why it runs after every load.
void TfmMain::ShowPreferencesInControls() {
    cbPrefs_DefaultShareType->setCurrentIndex(int(NewShareDefaults.ShareType));
    cbPrefs_DefaultEnabled->setChecked(DefaultEnabledInMenu);
    edPrefs_DefaultMenuName->setText(DefaultMenuName);
    edPrefs_DefaultCustomMountPoint->setText(DefaultCustomMountPath);
    cbPrefs_MenuName_AutoMenuName->setChecked(DefaultAutoMenuName);
    cbPrefs_MenuName_ServerName->setChecked(DefaultAutoNameServerName);
    cbPrefs_MenuName_RemotePath->setChecked(DefaultAutoNamePath);
    cbPrefs_MenuName_MountType->setChecked(DefaultAutoNameType);
    cbPrefs_MenuName_WOL->setChecked(DefaultAutoNameWOL);
    // The part boxes can be changed only while automatic naming is on.
    for (QCheckBox* Part : {cbPrefs_MenuName_ServerName, cbPrefs_MenuName_RemotePath,
                            cbPrefs_MenuName_MountType, cbPrefs_MenuName_WOL})
        Part->setEnabled(DefaultAutoMenuName);
    cbPrefs_PingFirst->setChecked(DefaultPingFirst);
    if (DefaultUseVolumes)
        rbPrefs_DefaultMountInVolumes->setChecked(true);
    else
        rbPrefs_DefaultReplacesVolumes->setChecked(true);
    // Checked exactly while a chosen folder is in use.
    cbCustomPrefsLocation->setChecked(LocalPrefsPath != PrefsPath);
    edCustomPrefsLocation->setText(PrefsPath);
    edCustomPrefsLocation->setEnabled(cbCustomPrefsLocation->isChecked());
    cbPrefs_Notifications->setChecked(ShowNotifications);
    cbPrefs_SuccessfilPingRequired->setChecked(SuccessFullPingRequired);
    cbFilterMountNotifications->setChecked(FilterNotifications);
    rbRevealInFinder_Location->setChecked(!RevealInFinderShowContent);
    rbRevealInFinder_Content->setChecked(RevealInFinderShowContent);
    cbPrefs_AutoRun->setChecked(AutoRun);
    cbPrefs_SSHStatusPolling->setChecked(UseSSHStatusPolling);
    // Also when the box kept its state, and so did not tell its handler.
    ShowStatusPollingSetting();
    cbPrefs_RemountAfterSleep->setChecked(RemountOnWakeup);
    cbPrefs_QuickUnmount->setChecked(QuickUnmount);
    sePrefs_SSHStatusPolling->setValue(SSHStatusFrequency);
    seMountOnAppear_Attempts->setValue(MountOnAppear_Attempts);
    // The spin edits keep their ranges; the settings hold what they show.
    SSHStatusFrequency = sePrefs_SSHStatusPolling->value();
    MountOnAppear_Attempts = seMountOnAppear_Attempts->value();
    // The timer follows the new frequency and the polling switch at once.
    ApplyStatusTimerSettings();
    cbPasswordForPreferences->setChecked(PasswordForPreferences);
    cbPasswordForQuit->setChecked(PasswordForQuit);
    cbMenuGroupHasHorizontallLine->setChecked(MenuGroupHasHorizontalLine);
    edPasswordProtect->setText(AppPassword);
}

// Every key has a default, so a missing key sets the setting to that default instead of leaving
// the previous value.
void TfmMain::LoadApplicationSettings() {
    AddToLog(QStringLiteral("  - Loading application settings"), true);
    try {
        if (!PrefsIni)
            throw TIniFileError("no preferences file is open");
        const TIniFile& Ini = *PrefsIni;
        const QString& App = SectionApplication;
        ShowNotifications = Ini.ReadBool(App, QStringLiteral("ShowNotifications"), true);
        FilterNotifications = Ini.ReadBool(App, QStringLiteral("FilterNotifications"), true);
        UseSSHStatusPolling = Ini.ReadBool(App, QStringLiteral("UseSSHStatusPolling"), true);
        RemountOnWakeup = Ini.ReadBool(App, QStringLiteral("RemountOnWakeup"), false);
        QuickUnmount = Ini.ReadBool(App, QStringLiteral("QuickUnmount"), true);
        // A stored 1 becomes 2, and 1000 becomes 600.
        SSHStatusFrequency = std::clamp(Ini.ReadInteger(App, QStringLiteral("SSHStatusFrequency"), 5),
                                        MinStatusFrequency, MaxStatusFrequency);
        SuccessFullPingRequired = Ini.ReadBool(App, QStringLiteral("SuccessFullPingRequired"), true);
        MountOnAppear_Attempts =
            std::clamp(Ini.ReadInteger(App, QStringLiteral("MountOnAppear_Attempts"), 50),
                       MinMountOnAppearAttempts, MaxMountOnAppearAttempts);
        AutoRun = Ini.ReadBool(App, QStringLiteral("AutoRun"), true);
        RestoreWindowPosition = Ini.ReadBool(App, QStringLiteral("RestoreWindowPosition"), false);
        // The default is the current window geometry, so a missing key keeps the window as it is.
        Prefs_Width = Ini.ReadInteger(App, QStringLiteral("Prefs_Width"), width());
        Prefs_Height = Ini.ReadInteger(App, QStringLiteral("Prefs_Height"), height());
        Prefs_Left = Ini.ReadInteger(App, QStringLiteral("Prefs_Left"), x());
        Prefs_Top = Ini.ReadInteger(App, QStringLiteral("Prefs_Top"), y());
        RevealInFinderShowContent = Ini.ReadBool(App, QStringLiteral("RevealInFinderShowContent"), false);
        MenuGroupHasHorizontalLine = Ini.ReadBool(App, QStringLiteral("MenuGroupHasHorizontalLine"), true);

        const QString SecretSauce = Ini.ReadString(App, QStringLiteral("SecretSauce"), QString());
        // No block means no protection and no password.
        if (SecretSauce.isEmpty()) {
            PasswordForPreferences = false;
            PasswordForQuit = false;
            AppPassword.clear();
        } else {
            try {
                const QString Block = PrefsCipher().DecryptStoredString(SecretSauce);
                // "10pw" sets Preferences protection, clears Quit protection and gives the
                // password "pw". A block of just "1" has no second flag and an empty password.
                PasswordForPreferences = Block.size() > 0 && Block[0] == QLatin1Char('1');
                PasswordForQuit = Block.size() > 1 && Block[1] == QLatin1Char('1');
                AppPassword = Block.mid(2);
            } catch (const TCipherError& Error) {
                // What the block protected is unknown, so both protections stay on; the block goes
                // back to the file unchanged until an administrator sets a new password.
                PasswordForPreferences = true;
                PasswordForQuit = true;
                AppPassword.clear();
                UndecipheredSecretSauce = SecretSauce;
                // This is the snapshot that PasswordBlockUndeciphered and WriteApplicationKeys
                // compare against. It is taken only here, and since UndecipheredSecretSauce is
                // cleared on every load, it counts only when the block was unreadable.
                SecretSauceFlagsAtLoad[0] = PasswordForPreferences;
                SecretSauceFlagsAtLoad[1] = PasswordForQuit;
                SecretSauceAppPasswordAtLoad = AppPassword;
                AddToLog(QStringLiteral("  - FAILURE: Unable to decipher Application/SecretSauce (") +
                             QString::fromLocal8Bit(Error.what()) +
                             QStringLiteral("); the stored value is kept unchanged"),
                         true);
                AddToLog(QStringLiteral("  - The password cannot be read (was the file written under another "
                                        "cipher key?): Preferences and Quit stay protected, and only an "
                                        "administrator can open Preferences to set a new password"),
                         true);
            }
        }

        const QString& Defaults = SectionShareDefaults;
        // The Default* members supply the values missing from the file.
        NewShareDefaults.MenuLabel = Ini.ReadString(Defaults, QStringLiteral("MenuLabel"), DefaultMenuName);
        NewShareDefaults.Enabled = Ini.ReadBool(Defaults, QStringLiteral("Enabled"), DefaultEnabledInMenu);
        NewShareDefaults.AutoLabel_MountType =
            Ini.ReadBool(Defaults, QStringLiteral("AutoLabel_MountType"), DefaultAutoNameType);
        NewShareDefaults.AutoLabel_RemotePath =
            Ini.ReadBool(Defaults, QStringLiteral("AutoLabel_RemotePath"), DefaultAutoNamePath);
        NewShareDefaults.AutoLabel_ServerName =
            Ini.ReadBool(Defaults, QStringLiteral("AutoLabel_ServerName"), DefaultAutoNameServerName);
        NewShareDefaults.AutoLabel_WakeOnLAN =
            Ini.ReadBool(Defaults, QStringLiteral("AutoLabel_WakeOnLAN"), DefaultAutoNameWOL);
        // Without a stored AutoLabel, automatic naming is on when any of the four default parts is
        // on.
        NewShareDefaults.AutoLabel = Ini.ReadBool(Defaults, QStringLiteral("AutoLabel"),
                                                  DefaultAutoNameType || DefaultAutoNamePath ||
                                                      DefaultAutoNameServerName || DefaultAutoNameWOL);
        NewShareDefaults.ShareType = ReadShareType(Defaults, DefaultShareType);
        NewShareDefaults.Default_UseVolumes =
            Ini.ReadBool(Defaults, QStringLiteral("Default_UseVolumes"), DefaultUseVolumes);
        NewShareDefaults.CustomMountPath =
            Ini.ReadString(Defaults, QStringLiteral("CustomMountPath"), DefaultCustomMountPath);
        NewShareDefaults.Default_PingFirst =
            Ini.ReadBool(Defaults, QStringLiteral("Default_PingFirst"), DefaultPingFirst);

        // Runs after the flags are known, so the tray menu follows the protection that was read.
        UpdateTrayMenuProtection();
    } catch (const std::exception&) {
        AddToLog(QStringLiteral("  - FAILURE: Unable to save settings"), true);
    }
}

// A share type from the file; a text that names no type reads as stUndefined, so every table
// indexed by the type stays within its bounds.
TNetworkShareType TfmMain::ReadShareType(const QString& Section, TNetworkShareType Default) {
    // An absent key gives Default. A text that names no type, such as "Bogus", gives stUndefined
    // and a log line.
    if (!PrefsIni->ValueExists(Section, QStringLiteral("ShareType")))
        return Default;
    const QString Text = PrefsIni->ReadString(Section, QStringLiteral("ShareType"), QString());
    const int Type = StrToShareType(Text);
    if (Type != NoShareType)
        return TNetworkShareType(Type);
    AddToLog(QStringLiteral("  - Unknown share type \"") + Text + QStringLiteral("\" in ") + Section +
                 QStringLiteral("; using stUndefined"),
             true);
    return stUndefined;
}

// A user name or password from the file. One that cannot be deciphered keeps its stored text, which
// the next save writes back unchanged.
QString TfmMain::ReadCredential(const QString& Section, const QString& GUID, const char* Key) {
    // Returns the deciphered text, or the stored text itself when deciphering fails; an empty
    // value is returned as it is.
    const QString Stored = PrefsIni->ReadString(Section, QLatin1String(Key), QString());
    if (Stored.isEmpty())
        return Stored;
    try {
        return PrefsCipher().DecryptStoredString(Stored);
    } catch (const TCipherError& Error) {
        // Keyed by GUID rather than section, since sections are renumbered at save;
        // StoredCredential and CheckCredentialsReadable use the same key.
        UndecipheredValues.insert(GUID + QLatin1Char('/') + QLatin1String(Key), Stored);
        AddToLog(QStringLiteral("  - FAILURE: Unable to decipher ") + Section + QLatin1Char('/') +
                     QLatin1String(Key) + QStringLiteral(" (") + QString::fromLocal8Bit(Error.what()) +
                     QStringLiteral("); the stored value is kept unchanged"),
                 true);
        return Stored;
    }
}

// Rebuilds Shares from the share sections present. LoadedShareSections records each share's
// section for FindUnreadParts, and MissingShareNumber records the first gap in the numbers.
void TfmMain::LoadShareDefinitions() {
    LoadedShareSections.clear();
    MissingShareNumber = 0;
    if (!PrefsIni)
        return;
    AddToLog(QStringLiteral("  - Loading Shares Definitions"), true);
    try {
        const TIniFile& Ini = *PrefsIni;
        // A count that is not a number of shares, or none, must not drop the sections that are
        // there: they are loaded as for a count above them.
        const std::optional<int> Stored = Ini.ReadOptionalInteger(SectionInfo, QStringLiteral("ShareCount"));
        // A negative count, or one that is not a number, is treated as no count.
        const bool CountValid = Stored && *Stored >= 0;
        // Without a valid count there is no limit at all.
        const int Limit = CountValid ? *Stored : std::numeric_limits<int>::max();
        // The shares are the share sections present, in the order of their numbers: a count that
        // promises more, or a gap in the numbers, would add empty shares (and a number in the
        // hundred thousands would exhaust the memory).
        QList<int> Numbers;
        for (const QString& Section : Ini.Sections()) {
            if (!Section.startsWith(QLatin1String("share_"), Qt::CaseInsensitive))
                continue;
            bool IsNumber = false;
            const int Number = Section.mid(6).toInt(&IsNumber);
            // Only the canonical spelling counts. "Share_01" parses as 1 but is not "Share_1", so
            // it is passed over, as is any number above the count.
            if (IsNumber && Number >= 1 && Number <= Limit &&
                ShareSection(Number - 1).compare(Section, Qt::CaseInsensitive) == 0)
                Numbers.append(Number);
        }
        // Section names are unique, so the numbers are too.
        std::sort(Numbers.begin(), Numbers.end());
        // The numbers are sorted before this, so shares load in the order of their numbers, not
        // the order of the sections in the file.
        const int Count = int(Numbers.size());
        // Finds the first gap only: numbers 1, 2, 4 and 5 give 3.
        for (int I = 0; I < Count && MissingShareNumber == 0; ++I)
            if (Numbers[I] != I + 1)
                MissingShareNumber = I + 1;
        const bool CountStored = Ini.ValueExists(SectionInfo, QStringLiteral("ShareCount"));
        // An invalid count is reported only when there are share sections or the key itself was
        // present.
        if (!CountValid && (Count > 0 || CountStored)) {
            const QString What =
                CountStored ? QStringLiteral("\"%1\" is not a number of shares")
                                  .arg(Ini.ReadString(SectionInfo, QStringLiteral("ShareCount"), QString()))
                            : QStringLiteral("is missing");
            AddToLog(QStringLiteral("  - ShareCount %1; loading the %2 share sections present")
                         .arg(What)
                         .arg(Count),
                     true);
        } else if (CountValid && Count < *Stored)
            AddToLog(QStringLiteral("  - ShareCount ") + QString::number(*Stored) +
                         QStringLiteral(" is larger than the share sections present; loading ") +
                         QString::number(Count),
                     true);
        if (MissingShareNumber > 0)
            AddToLog(
                QStringLiteral("  - There is no section [%1]: the %2 share sections present are loaded in "
                               "the order of their numbers, and numbered anew when saved")
                    .arg(ShareSection(MissingShareNumber - 1))
                    .arg(Count),
                true);
        // Shares beyond the sections present are dropped, and zero sections empty the list.
        Shares.resize(Count);
        if (Count == 0)
            return;

        // A GUID already seen in an earlier section is replaced, as is an empty one, so each
        // loaded share ends up with its own GUID.
        QSet<QString> SeenGUIDs;
        for (qsizetype I = 0; I < Count; ++I) {
            TNetworkShare& Share = Shares[I];
            const QString Section = ShareSection(Numbers[I] - 1);
            LoadedShareSections.append(Section);
            // InitShare supplies the defaults that each read below falls back to.
            InitShare(Share);
            // Read first, since the credentials below are keyed by the final GUID.
            Share.ShareGUID = Ini.ReadString(Section, QStringLiteral("ShareGUID"), Share.ShareGUID);
            if (Share.ShareGUID.isEmpty() || SeenGUIDs.contains(Share.ShareGUID)) {
                const QString Old = Share.ShareGUID;
                Share.ShareGUID = NewGUIDString();
                AddToLog(QStringLiteral("  - ") + Section +
                             (Old.isEmpty() ? QStringLiteral(": empty ShareGUID")
                                            : QStringLiteral(": duplicate ShareGUID ") + Old) +
                             QStringLiteral(", given the new GUID ") + Share.ShareGUID,
                         true);
            }
            SeenGUIDs.insert(Share.ShareGUID);
            Share.isSeparatorLine =
                Ini.ReadBool(Section, QStringLiteral("isSeparatorLine"), Share.isSeparatorLine);
            Share.isEnabledInMenu =
                Ini.ReadBool(Section, QStringLiteral("isEnabledInMenu"), Share.isEnabledInMenu);
            Share.MenuName = Ini.ReadString(Section, QStringLiteral("MenuName"), Share.MenuName);
            Share.RevealOnMount = Ini.ReadBool(Section, QStringLiteral("RevealOnMount"), Share.RevealOnMount);
            Share.autoNameServerName =
                Ini.ReadBool(Section, QStringLiteral("autoNameServerName"), Share.autoNameServerName);
            Share.autoNamePath = Ini.ReadBool(Section, QStringLiteral("autoNamePath"), Share.autoNamePath);
            Share.autoNameType = Ini.ReadBool(Section, QStringLiteral("autoNameType"), Share.autoNameType);
            Share.autoNameWOL = Ini.ReadBool(Section, QStringLiteral("autoNameWOL"), Share.autoNameWOL);
            // As with AutoLabel, without the key automatic naming is on when any part is on.
            Share.autoMenuName = Ini.ReadBool(Section, QStringLiteral("autoMenuName"),
                                              Share.autoNameServerName || Share.autoNamePath ||
                                                  Share.autoNameType || Share.autoNameWOL);
            Share.URL = Ini.ReadString(Section, QStringLiteral("URL"), Share.URL);
            Share.RemotePath = Ini.ReadString(Section, QStringLiteral("RemotePath"), Share.RemotePath);
            // The loaded path loses one trailing slash, just as it would at save.
            CutTrailingSlash(Share.RemotePath);
            Share.NFSOptions = Ini.ReadString(Section, QStringLiteral("NFSOptions"), Share.NFSOptions);
            Share.SSHFSOptions = Ini.ReadString(Section, QStringLiteral("SSHFSOptions"), Share.SSHFSOptions);
            Share.Port = Ini.ReadInteger(Section, QStringLiteral("Port"), Share.Port);
            Share.ShareType = ReadShareType(Section, Share.ShareType);
            Share.UseSSL = Ini.ReadBool(Section, QStringLiteral("UseSSL"), Share.UseSSL);
            Share.Domain = Ini.ReadString(Section, QStringLiteral("Domain"), Share.Domain);
            Share.UseVolumes = Ini.ReadBool(Section, QStringLiteral("UseVolumes"), Share.UseVolumes);
            Share.CustomMountPath =
                Ini.ReadString(Section, QStringLiteral("CustomMountPath"), Share.CustomMountPath);
            Share.CustomIsMountPoint =
                Ini.ReadBool(Section, QStringLiteral("CustomIsMountPoint"), Share.CustomIsMountPoint);
            Share.UseLogin = Ini.ReadBool(Section, QStringLiteral("UseLogin"), Share.UseLogin);
            // Uses the final GUID, after any replacement above.
            Share.Username = ReadCredential(Section, Share.ShareGUID, "Username");
            Share.Password = ReadCredential(Section, Share.ShareGUID, "Password");
            Share.FallbackServerGUID =
                Ini.ReadString(Section, QStringLiteral("FallbackServerGUID"), Share.FallbackServerGUID);
            Share.AutoMount = Ini.ReadBool(Section, QStringLiteral("AutoMount"), Share.AutoMount);
            Share.AutoMountOnChange =
                Ini.ReadBool(Section, QStringLiteral("AutoMountOnChange"), Share.AutoMountOnChange);
            Share.AutoMountOnAppear =
                Ini.ReadBool(Section, QStringLiteral("AutoMountOnAppear"), Share.AutoMountOnAppear);
            Share.AutoRunThisScript =
                Ini.ReadBool(Section, QStringLiteral("AutoRunThisScript"), Share.AutoRunThisScript);
            Share.AutoRunScript =
                Ini.ReadString(Section, QStringLiteral("AutoRunScript"), Share.AutoRunScript);
            Share.WakeOnLAN = Ini.ReadBool(Section, QStringLiteral("WakeOnLAN"), Share.WakeOnLAN);
            Share.WOLMac = Ini.ReadString(Section, QStringLiteral("WOLMac"), Share.WOLMac);
            Share.WOLBroadcast = Ini.ReadString(Section, QStringLiteral("WOLBroadcast"), Share.WOLBroadcast);
            // Clamped, so a stored 3600 reads as 900.
            Share.WOLDelay = std::clamp(Ini.ReadInteger(Section, QStringLiteral("WOLDelay"), Share.WOLDelay),
                                        MinWOLDelay, MaxWOLDelay);
            Share.WOLPort = Ini.ReadInteger(Section, QStringLiteral("WOLPort"), Share.WOLPort);
            Share.PingFirst = Ini.ReadBool(Section, QStringLiteral("PingFirst"), Share.PingFirst);
        }
        // Runs after all shares are read. Only a share that names its own GUID as fallback is
        // cleared; all other fallbacks stay as read.
        for (qsizetype I = 0; I < Shares.size(); ++I) {
            TNetworkShare& Share = Shares[I];
            if (!Share.FallbackServerGUID.isEmpty() && Share.FallbackServerGUID == Share.ShareGUID) {
                Share.FallbackServerGUID.clear();
                AddToLog(QStringLiteral("  - ") + LoadedShareSections.value(I, ShareSection(I)) +
                             QStringLiteral(": a share cannot be its own fallback server; fallback cleared"),
                         true);
            }
        }
    } catch (const std::exception&) {
        // The remaining entries are not read; the closing line says the step ended.
    }
    AddToLog(QStringLiteral("  - Preferences Loaded (shares)"), true);
}

// ---- The custom folder

void TfmMain::cbCustomPrefsLocationChange(QObject* Sender) {
    Q_UNUSED(Sender);
    // The box is disabled while this runs, so a nested call triggered by setChecked returns here
    // at once.
    if (!cbCustomPrefsLocation->isEnabled())
        return;
    cbCustomPrefsLocation->setEnabled(false);

    const QString Folder = edCustomPrefsLocation->text();
    if (cbCustomPrefsLocation->isChecked() && Folder != LocalPrefsPath) {
        const TConfigFile Found = CheckPrefsName(Folder, PrefsFileName, LocalPrefsPath);
        // A path that is not a folder unchecks the box and falls through to the revert below.
        if (!QFileInfo(Folder).isDir()) {
            cbCustomPrefsLocation->setChecked(false);
        } else if (Found.State == TConfigFile::Refused) {
            // Neither loaded nor saved over: the preferences stay where they are.
            const QString Why = Folder + PrefsFileName + QLatin1Char(' ') + Found.Reason;
            AddToLog(QStringLiteral("Preferences Path - Not used: ") + Why, true);
            ShowSheetMessage(QStringLiteral("Preferences Folder Not Used"),
                             QStringLiteral("The Drovana preferences file there cannot be used:\n") + Why +
                                 QStringLiteral(".\n\nNothing was read or copied; your preferences stay "
                                                "where they were."),
                             mtError, this);
            cbCustomPrefsLocation->setChecked(false);
            cbCustomPrefsLocation->setEnabled(true);
            return;
        } else if (Found.State == TConfigFile::Usable) {
            const TModalResult Answer = SheetMessageDlg(
                QStringLiteral("Preferences File Found"),
                QStringLiteral("At the selected location, another Drovana preference was found.\n\n"
                               "Would you like to use to load that one?"),
                mtWarning, ButtonSet({mbYes, mbNo, mbCancel}), 1, this);
            // The question let events run, and a mount may have started meanwhile: the list must
            // keep its shape under it.
            if (Answer == mrYes &&
                RefusedWhileMounting(
                    QStringLiteral("Preferences File Found"),
                    QStringLiteral("A share is being mounted or unmounted right now, so the "
                                   "preferences found cannot be loaded.\n"
                                   "Please choose the folder again when it has finished."))) {
                cbCustomPrefsLocation->setChecked(false);
                cbCustomPrefsLocation->setEnabled(true);
                return;
            }
            // Yes loads the file found there, replacing the settings and shares in memory.
            if (Answer == mrYes) {
                PrefsPath = Folder;
                LoadPreferences();
                // The load enabled the box again; this handler is not done yet.
                cbCustomPrefsLocation->setEnabled(false);
            } else if (Answer == mrNo) {
                // No keeps the settings in memory and saves them over the file found, whose
                // previous version remains as its ".bak".
                PrefsPath = Folder;
                SavePreferences(false);
            } else {
                cbCustomPrefsLocation->setChecked(false);
                cbCustomPrefsLocation->setEnabled(true);
                return;
            }
        } else {
            // No file is there yet, so the save creates one from the settings in memory.
            PrefsPath = Folder;
            SavePreferences(false);
        }
    }

    const bool Custom = cbCustomPrefsLocation->isChecked();
    // The box was unchecked, by the user or above, so the local folder is in use again.
    if (!Custom) {
        PrefsPath = LibraryFolder(false, false, true);
        edCustomPrefsLocation->setText(PrefsPath);
    }
    edCustomPrefsLocation->setEnabled(Custom);
    btnPrefsLocationLocal->setEnabled(Custom);
    btnPrefsLocationDropBox->setEnabled(Custom);

    try {
        // The local file now names PrefsPath. If that fails, the open file is only dropped.
        WriteLocationOnly();
    } catch (const std::exception&) {
        PrefsIni.reset();
    }

    cbCustomPrefsLocation->setEnabled(true);
    AddToLog(QStringLiteral("Preferences Path - ") +
                 (Custom ? QStringLiteral("New Custom Path: ")
                         : QStringLiteral("Reverting back to Default Path: ")) +
                 PrefsPath,
             true);
}

// The dialog starts in one of two folders depending on the button pressed. Cancelling, or
// selecting nothing, changes nothing.
void TfmMain::SelectCustomPrefsPath(QObject* Sender) {
    SelectDirectoryDialog->setDirectory(Sender == btnPrefsLocationDropBox ? DropboxFolder() : HomeFolder());
    if (ExecModalDialog(*SelectDirectoryDialog.get()) != QDialog::Accepted ||
        SelectDirectoryDialog->selectedFiles().isEmpty())
        return;
    // The slash is added so that the folder and PrefsFileName join into a path.
    edCustomPrefsLocation->setText(WithTrailingSlash(SelectDirectoryDialog->selectedFiles().constFirst()));
    // The handler then checks and uses the new folder just as if the box had changed.
    cbCustomPrefsLocationChange(nullptr);
    AddToLog(QStringLiteral("Preferences Path Changed to: ") + PrefsPath, true);
}

// ---- Backup and restore

void TfmMain::btnBackupSettingsClick() {
    // Copies the preferences file in use as it is on disk, not the settings in memory.
    const QString File = PrefsPath + PrefsFileName;
    const TConfigFile Source = CheckPrefsName(PrefsPath, PrefsFileName, LocalPrefsPath);
    const QString Failed = QStringLiteral("For unclear reasons access to the config file failed.\n"
                                          "Aboritng backup procedure.");
    if (Source.State == TConfigFile::Refused) {
        AddToLog(QStringLiteral("Backup refused: ") + File + QLatin1Char(' ') + Source.Reason, true);
        ShowSheetMessage(QStringLiteral("Drovana Config files Error"), Failed, mtError, this);
        return;
    }
    if (Source.State == TConfigFile::Missing) {
        ShowSheetMessage(QStringLiteral("Drovana Config files Error"),
                         QStringLiteral("For unclear reasons at least once config file cannot be found.\n"
                                        "Aborting backup procedure."),
                         mtError, this);
        return;
    }
    BackupSettingsDialog->selectFile(BackupFileName);
    if (ExecModalDialog(*BackupSettingsDialog.get()) != QDialog::Accepted ||
        BackupSettingsDialog->selectedFiles().isEmpty())
        return;
    // The source is the path the check returned, so a link's target is copied, not the link
    // itself.
    if (!CopyFileAtomically(Source.Path, BackupSettingsDialog->selectedFiles().constFirst()))
        ShowSheetMessage(QStringLiteral("Drovana Config files Error"), Failed, mtError, this);
}

// Refused while a mount runs, both before the dialog and again after it.
void TfmMain::btnRestoreSettingsClick() {
    const QString Title = QStringLiteral("Drovana Restore Error");
    const QString Busy = QStringLiteral("A share is being mounted or unmounted right now.\n"
                                        "Please restore the settings when it has finished.");
    if (RefusedWhileMounting(Title, Busy))
        return;
    RestoreSettingsDialog->selectFile(BackupFileName);
    if (ExecModalDialog(*RestoreSettingsDialog.get()) != QDialog::Accepted ||
        RestoreSettingsDialog->selectedFiles().isEmpty())
        return;
    // The dialog let events run.
    if (RefusedWhileMounting(Title, Busy))
        return;
    const QString Chosen = RestoreSettingsDialog->selectedFiles().constFirst();
    try {
        const QString LocalFile = LocalPrefsPath + PrefsFileName;
        const QString EffectiveFile = PrefsPath + PrefsFileName;
        // Read before the backups are made: the chosen file may be one of those ".bak" files. A
        // pipe or a device chosen in the dialog is not read.
        const TFileRead Source = ReadRegularFile(Chosen, MaxSettingsFileSize, TReadRules{false, false});
        if (!Source.Ok())
            throw TIniFileError(QStringLiteral("Unable to read the restore file %1: it %2")
                                    .arg(Chosen, Source.Reason)
                                    .toStdString());
        const QByteArray& Restored = Source.Data;
        TIniFile Probe;
        Probe.SetText(Restored);
        // A file without [Info] ShareCount and without [Application] changes nothing.
        if (!IsPreferenceFile(Probe)) {
            AddToLog(QStringLiteral("Restore refused: ") + Chosen +
                         QStringLiteral(" is not a Drovana preferences file (no [Info] with a ShareCount, no "
                                        "[Application]); nothing was changed"),
                     true);
            ShowSheetMessage(Title,
                             QStringLiteral("The chosen file is not a Drovana preferences file:\n") + Chosen +
                                 QStringLiteral("\n\nNothing was restored; your settings and shares are "
                                                "unchanged."),
                             mtError, this);
            return;
        }
        // The local file comes first; the chosen file is added only while a chosen folder is in
        // use.
        QList<QPair<QString, TConfigFile>> Replaced = {
            {LocalFile, CheckPrefsName(LocalPrefsPath, PrefsFileName, LocalPrefsPath)}};
        if (EffectiveFile != LocalFile)
            Replaced.append({EffectiveFile, CheckPrefsName(PrefsPath, PrefsFileName, LocalPrefsPath)});
        // All refusals are checked before any file is touched, so a refused chosen file leaves the
        // local one unchanged too.
        for (const auto& [File, Target] : Replaced)
            if (Target.State == TConfigFile::Refused)
                throw TIniFileError(
                    QStringLiteral("%1 is not replaced: it %2").arg(File, Target.Reason).toStdString());
        // What the restore replaces stays beside it for good, and as ".bak" through the save below.
        const QString Stamp = TimeStamp();
        for (const auto& [File, Target] : Replaced) {
            if (Target.State == TConfigFile::Missing)
                continue;
            QString Kept;
            QString Error;
            if (!KeepAsFound(Target.Path, Target.Path + BeforeRestoreSuffix + Stamp, &Kept, &Error))
                throw TIniFileError(QStringLiteral("Unable to keep %1 before the restore: %2")
                                        .arg(File, Error)
                                        .toStdString());
            AddToLog(QStringLiteral("Restore: the replaced preferences are kept as ") + Kept, true);
            // Each replaced file also gets a ".bak". The save below skips its own backups, so
            // these stay.
            if (!KeepBackupCopy(Target.Path, Target.Path + BackupSuffix))
                throw TIniFileError("Unable to keep a backup of the replaced preferences");
            // The time-stamped copy above already holds the file as it was, so no second copy is
            // made at the next save.
            UnreadFiles.remove(File);
        }
        // The restored file names the effective folder, whatever folder it named before. What the
        // writer leaves out of it (comments, repeated sections) is judged by the load below from
        // the text as it was chosen.
        Probe.WriteString(SectionLocation, QStringLiteral("Path"), PrefsPath);
        // A backup from another computer that named its own folder now names PrefsPath.
        const QByteArray Text = Probe.Text();
        // The local file is written first, then the chosen one; if the second write fails, the
        // local file has already been restored.
        if (!WriteFileAtomically(Replaced[0].second.Path, Text))
            throw TIniFileError("Unable to copy the restore file");
        if (Replaced.size() > 1 && !WriteFileAtomically(Replaced[1].second.Path, Text))
            throw TIniFileError("Unable to copy the restored preferences");
        // Whatever stopped the merge or refused a file no longer applies to the files just
        // written.
        OldLayoutMergeError.clear();
        for (const auto& [File, Target] : Replaced)
            RefusedPrefsFiles.remove(File);
        // The restored bytes as chosen are passed along, so the findings compare against them.
        LoadPreferences(&Restored);
        KeepBackupsOnNextSave = true;
        // The settings as loaded are written back in the program's own form, with the share
        // sections renumbered.
        SavePreferences(false);
        KeepBackupsOnNextSave = false;
        // Mount states, the tray and automatic mounts now follow the restored shares.
        RefreshMountStates();
        UpdateTrayMenu();
        TrayMenu_AutoMountClick(nullptr);
    } catch (const std::exception& Error) {
        // Files already written stay written, with their kept copies beside them.
        PrefsIni.reset();
        KeepBackupsOnNextSave = false;
        AddToLog(QStringLiteral("Restore failed: ") + QString::fromLocal8Bit(Error.what()), true);
        ShowSheetMessage(Title,
                         QStringLiteral("For unclear reasons access to the restore file failed.\n"
                                        "Aborting restore procedure."),
                         mtError, this);
    }
}

// Returns true while a mount or unmount runs, after a log line and a warning sheet; callers stop
// when it does.
bool TfmMain::RefusedWhileMounting(const QString& Title, const QString& Text) {
    if (!MountInProgress())
        return false;
    AddToLog(QStringLiteral("Refused while a share is being mounted or unmounted: ") + Title, true);
    ShowSheetMessage(Title, Text, mtWarning, this);
    return true;
}

// ---- Password protection and credentials that cannot be deciphered

bool TfmMain::PasswordBlockUndeciphered() const {
    // True while the block read at load could not be deciphered and the flags and password are
    // still as they were then.
    return !UndecipheredSecretSauce.isEmpty() && PasswordForPreferences == SecretSauceFlagsAtLoad[0] &&
           PasswordForQuit == SecretSauceFlagsAtLoad[1] && AppPassword == SecretSauceAppPasswordAtLoad;
}

// Asks for the password as usual, except while the stored block is still undeciphered; then only
// administrator authorization opens Preferences.
bool TfmMain::AskPasswordForPreferences() {
    if (!PasswordBlockUndeciphered())
        return AskPassword();
    // Nobody can type a password that cannot be read; an administrator opens the window instead.
    AddToLog(QStringLiteral("The stored password cannot be deciphered: asking for an administrator to open "
                            "Preferences"),
             true);
    // An empty callback counts as a refusal.
    if (IsAdminAuthorized && IsAdminAuthorized())
        return true;
    AddToLog(QStringLiteral("Administrator authorisation refused: Preferences stay closed"), true);
    ShowSheetMessage(ApplicationTitle(),
                     QStringLiteral("The stored password cannot be read, so only an administrator can open "
                                    "Preferences to set a new one.\nThe authorisation was not given."),
                     mtError, this);
    return false;
}

// Returns false, with a log line and a notification, when a user name or password still equals the
// undeciphered text stored for it, since that text is not the credential itself.
bool TfmMain::CheckCredentialsReadable(const TNetworkShare& Share, const QString& Action,
                                       const QString& Subtitle) {
    QStringList Unreadable;
    for (const auto& [Key, Value] :
         {std::pair{"Username", &Share.Username}, std::pair{"Password", &Share.Password}}) {
        const auto Kept =
            UndecipheredValues.constFind(Share.ShareGUID + QLatin1Char('/') + QLatin1String(Key));
        // A value typed in again differs from the kept text and passes, and an empty value never
        // counts.
        if (!Value->isEmpty() && Kept != UndecipheredValues.constEnd() && *Kept == *Value)
            Unreadable.append(Key == QLatin1String("Username") ? QStringLiteral("user name")
                                                               : QStringLiteral("password"));
    }
    if (Unreadable.isEmpty())
        return true;
    // The share is named by its menu name, or by its URL when it has none.
    const QString Name = Share.MenuName.isEmpty() ? Share.URL : Share.MenuName;
    const QString What = Unreadable.join(QStringLiteral(" and "));
    AddToLog(Action + QStringLiteral(" \"") + Name + QStringLiteral("\" refused: its stored ") + What +
                 QStringLiteral(" could not be deciphered (was the file written under another cipher key?). "
                                "Enter it again in the share editor."),
             true);
    ShowNotification(
        Subtitle, NoticeText(QStringLiteral("\"") + Elided(Name, MaxNoticeNameBytes, false) +
                             QStringLiteral("\": the stored ") + What +
                             QStringLiteral(" could not be deciphered, so nothing was sent to the server.")));
    return false;
}

// ---- The share editor's page switch

void TfmMain::btnChangeSettingsTypeClick(QObject* Sender) {
    // A null Sender gives an empty name, which opens the advanced page with nothing marked.
    const QString Name = Sender ? Sender->objectName() : QString();
    if (Name == QLatin1String("btnGotoBasicSettings")) {
        pcShareSettings->setCurrentWidget(tsBasicShareSettings);
        return;
    }
    pcShareSettings->setCurrentWidget(tsAdvancedShareSettings);
    // Maps each label's object name to the name of the check box it describes.
    static const QList<QPair<QLatin1String, QLatin1String>> OptionLabels = {
        {QLatin1String("lblAdvOptions_Ping"), QLatin1String("cbPingFirst")},
        {QLatin1String("lblAdvOptions_WOL"), QLatin1String("cbWakeOnLAN")},
        {QLatin1String("lblAdvOptions_Script"), QLatin1String("cbAutoRunScript")},
        {QLatin1String("lblAdvOptions_NetworkChange"), QLatin1String("cbAttemptAutoMount")},
        {QLatin1String("lblAdvOptions_OnAppear"), QLatin1String("cbAutoMountOnAppear")},
    };
    for (const auto& [Label, Box] : OptionLabels) {
        if (Name != Label)
            continue;
        // The box whose label was clicked is made bold and focused. A name that finds no box
        // changes nothing.
        if (QWidget* CheckBox = tsAdvancedShareSettings->findChild<QWidget*>(Box)) {
            QFont Font = CheckBox->font();
            Font.setBold(true);
            CheckBox->setFont(Font);
            CheckBox->setFocus();
        }
    }
}
