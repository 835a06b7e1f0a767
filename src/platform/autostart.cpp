/*
 * Reads, writes and removes the user's XDG autostart entries in the folder AutostartFolder finds.
 * ReadEntries parses each "*.desktop" file there into a TAutostartEntry. Both the listing and the
 * removal by name are built on that list. Writing builds a fresh TIniFile and hands its text to
 * WriteFileAtomically, so a half-written entry never appears. DesktopExecValue quotes and escapes
 * a program path for the Exec key, and DesktopExecProgram reads the first word of such a value
 * back out.
 */
#include "autostart.h"

#include "atomicfile.h"
#include "inifile.h"
#include "standardfolders.h"

#include <QDir>
#include <QFile>

namespace {

// The group every key here is read from and written to.
const QString EntryGroup = QStringLiteral("Desktop Entry");

// One parsed entry: the file it came from, its unescaped Name, the program of its Exec value, and
// whether it is switched on.
struct TAutostartEntry {
    QString FileName;
    QString Name;
    QString Program;
    bool Enabled = false;
};

// Undoes the escapes of a desktop entry's string values.
QString UnescapeValue(const QString& Value) {
    QString Result;
    Result.reserve(Value.size());
    for (qsizetype I = 0; I < Value.size(); ++I) {
        const QChar C = Value[I];
        // A backslash that is the last character stays as it is. Any other backslash takes the
        // next character, turning s, n, t and r into space, newline, tab and return and keeping
        // every other character, so a doubled backslash gives one.
        if (C != QLatin1Char('\\') || I + 1 == Value.size()) {
            Result += C;
            continue;
        }
        const QChar Next = Value[++I];
        switch (Next.unicode()) {
        case 's':
            Result += QLatin1Char(' ');
            break;
        case 'n':
            Result += QLatin1Char('\n');
            break;
        case 't':
            Result += QLatin1Char('\t');
            break;
        case 'r':
            Result += QLatin1Char('\r');
            break;
        default:
            Result += Next;
            break;
        }
    }
    return Result;
}

// Only backslashes are escaped, by doubling them; UnescapeValue's default case turns each pair
// back into one. Every other character passes unchanged.
QString EscapeValue(const QString& Value) {
    QString Result = Value;
    Result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return Result;
}

// Files are taken in name order. A file that TIniFile cannot read (it throws TIniFileError) is
// skipped. The others become entries even without Name or Exec, which then read as empty.
QList<TAutostartEntry> ReadEntries() {
    QList<TAutostartEntry> Entries;
    const QDir Folder(AutostartFolder());
    const QStringList Files = Folder.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString& File : Files) {
        TAutostartEntry Entry;
        Entry.FileName = Folder.filePath(File);
        try {
            const TIniFile Ini(Entry.FileName);
            Entry.Name = UnescapeValue(Ini.ReadString(EntryGroup, QStringLiteral("Name"), QString()));
            Entry.Program = DesktopExecProgram(Ini.ReadString(EntryGroup, QStringLiteral("Exec"), QString()));
            // An entry counts as switched on unless Hidden is exactly "true" or
            // X-GNOME-Autostart-enabled is exactly "false". A missing key reads as empty and so
            // switches nothing off.
            Entry.Enabled =
                Ini.ReadString(EntryGroup, QStringLiteral("Hidden"), QString()) != QLatin1String("true") &&
                Ini.ReadString(EntryGroup, QStringLiteral("X-GNOME-Autostart-enabled"), QString()) !=
                    QLatin1String("false");
        } catch (const TIniFileError&) {
            continue;
        }
        Entries.append(Entry);
    }
    return Entries;
}

} // namespace

// The user's preference folder, or its fallback when FindStandardFolder finds none, plus
// "/autostart".
QString AutostartFolder() {
    QString Config;
    if (!FindStandardFolder(TFolderDomain::User, TFolderKind::Preferences, Config))
        Config = FallbackStandardFolder(TFolderDomain::User, TFolderKind::Preferences);
    return Config + QStringLiteral("/autostart");
}

QString ListAutostartEntries() {
    QString Result;
    for (const TAutostartEntry& Entry : ReadEntries())
        if (Entry.Enabled)
            Result += Entry.Name + QLatin1Char('\t') + Entry.Program + QLatin1Char('\n');
    return Result;
}

bool WriteAutostartEntry(const QString& FileBase, const QString& Name, const QString& ProgramPath,
                         QString* ErrorText) {
    const QString Folder = AutostartFolder();
    // The folder must exist before writing, since the atomic write puts its temporary file beside
    // the target.
    if (!MakeFolders(Folder)) {
        if (ErrorText)
            *ErrorText = QStringLiteral("cannot create %1").arg(Folder);
        return false;
    }
    // The entry is built from scratch, so keys that an earlier file under the same name had beyond
    // these five are not kept.
    TIniFile Entry;
    Entry.WriteString(EntryGroup, QStringLiteral("Type"), QStringLiteral("Application"));
    Entry.WriteString(EntryGroup, QStringLiteral("Name"), EscapeValue(Name));
    Entry.WriteString(EntryGroup, QStringLiteral("Exec"), DesktopExecValue(ProgramPath));
    Entry.WriteString(EntryGroup, QStringLiteral("Terminal"), QStringLiteral("false"));
    Entry.WriteString(EntryGroup, QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true"));
    // The same FileBase replaces an earlier entry. An entry written under another FileBase with
    // the same Name stays until RemoveAutostartEntries.
    return WriteFileAtomically(Folder + QLatin1Char('/') + FileBase + QStringLiteral(".desktop"),
                               Entry.Text(), ErrorText);
}

// Matches on the unescaped Name, not on the file name, so every file with that name goes, whatever
// its FileBase. The result of each remove is not checked.
void RemoveAutostartEntries(const QString& Name) {
    for (const TAutostartEntry& Entry : ReadEntries())
        if (Entry.Name == Name)
            QFile::remove(Entry.FileName);
}

// Example: /opt/my app/run%1 becomes "/opt/my app/run%%1" with its quotes. A backslash in the path
// becomes two inside the quotes and four in the written value.
QString DesktopExecValue(const QString& Program) {
    // Inside double quotes the format wants '"', '`', '$' and '\' escaped with a backslash, and the
    // value as a whole escapes every backslash once more; '%' starts a field code.
    QString Quoted;
    for (const QChar C : Program) {
        if (C == QLatin1Char('"') || C == QLatin1Char('`') || C == QLatin1Char('$') || C == QLatin1Char('\\'))
            Quoted += QLatin1Char('\\');
        Quoted += C;
    }
    Quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return EscapeValue(QLatin1Char('"') + Quoted + QLatin1Char('"'));
}

// Undoes the value escapes, then reads the first word. Outside quotes a space or tab ends the
// word. Inside double quotes a backslash takes the next character as it is. The quotes themselves
// are dropped, so a"b c"d reads as ab cd. The value written for /opt/my app/run%1 gives that path
// back.
QString DesktopExecProgram(const QString& Exec) {
    const QString Value = UnescapeValue(Exec).trimmed();
    QString Word;
    bool Quoted = false;
    for (qsizetype I = 0; I < Value.size(); ++I) {
        const QChar C = Value[I];
        if (Quoted) {
            if (C == QLatin1Char('\\') && I + 1 < Value.size())
                Word += Value[++I];
            else if (C == QLatin1Char('"'))
                Quoted = false;
            else
                Word += C;
        } else if (C == QLatin1Char('"')) {
            Quoted = true;
        } else if (C == QLatin1Char(' ') || C == QLatin1Char('\t')) {
            break;
        } else {
            Word += C;
        }
    }
    // Field codes after the program, such as %U, are past the first space and already cut off.
    // Only doubled percents inside the word are reduced here.
    Word.replace(QLatin1String("%%"), QLatin1String("%"));
    return Word;
}
