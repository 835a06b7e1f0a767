#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <stdexcept>

// The file could not be read, or could not be written when that was asked for.
class TIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI file read whole into memory and written whole, in one fixed form: "[name]" headers,
// "key=value" lines without blanks around "=", one empty line between sections, a line feed after
// every line, no quoting or escaping. Section and key names match without regard to ASCII letter
// case, and the first of several equal names counts.
class TIniFile {
public:
    enum TOpenMode {
        // Reads the file when it exists.
        ReadExisting,
        // Starts empty whatever is on disk; the first write replaces the file.
        StartEmpty,
    };

    // An object without a file: for parsing and producing text.
    TIniFile() = default;
    // Reads FileName when it exists (throws TIniFileError when it exists but cannot be read: a
    // folder, a pipe or a device in its place, a file beyond MaxSettingsFileSize);
    // nothing is created on disk until something is written and the object is updated or released.
    explicit TIniFile(const QString& FileName, TOpenMode Mode = ReadExisting);
    // Writes the file when something was written since the last update; errors are dropped here,
    // so callers that must know call UpdateFile first.
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    QString FileName() const { return Name; }

    // One value of FileName as ReadString gives it, read no further than the end of the first
    // section of that name (the one that counts). Throws TIniFileError as the constructor does.
    static QString ReadFileValue(const QString& FileName, const QString& Section, const QString& Key,
                                 const QString& Default);
    // The same from the text of a file.
    static QString ReadTextValue(const QByteArray& Text, const QString& Section, const QString& Key,
                                 const QString& Default);

    // Replaces the contents by those of Text, read by the rules above. A UTF-8 byte-order mark at
    // the start is not part of the first line.
    void SetText(const QByteArray& Text);
    // The contents in the written form.
    QByteArray Text() const;
    // The bytes that the last SetText (or the file) gave, as they were.
    const QByteArray& TextAsRead() const { return ReadText; }

    // Lines of the text read that hold nothing the object keeps, so writing it back loses them.
    enum class TSkipReason {
        Comment,
        OutsideSection,
        NoEquals,
        // A section header whose name came before: the header and the lines under it.
        RepeatedSection,
        RepeatedKey,
        // A line of nothing but control characters other than blanks and tabs.
        ControlCharacters,
    };
    struct TSkippedLine {
        int Line = 0; // counted from 1
        TSkipReason Reason = TSkipReason::Comment;
        // The section name or key concerned; empty for the other reasons.
        QByteArray Name;
    };
    const QList<TSkippedLine>& SkippedLines() const { return Skipped; }

    // Every value kept, in file order, with its section and key as they were spelt.
    struct TValue {
        QByteArray Section;
        QByteArray Key;
        QByteArray Value;
    };
    QList<TValue> Values() const;
    // The same, one value at a time: Visit(Section, Key, Value) in file order.
    template <typename TVisit> void ForEachValue(TVisit&& Visit) const {
        for (const TSection& Section : SectionList)
            for (const TEntry& Entry : Section.Entries)
                Visit(Section.Name, Entry.Key, Entry.Value);
    }
    // The stored bytes of a value; nullptr when absent. Names are matched as the readers match them.
    const QByteArray* RawValue(const QByteArray& Section, const QByteArray& Key) const;
    // The values of one section, as ForEachValue gives them: Visit(Key, Value).
    template <typename TVisit> void ForEachValueIn(const QByteArray& Section, TVisit&& Visit) const {
        if (const TSection* Found = FindSection(Section))
            for (const TEntry& Entry : Found->Entries)
                Visit(Entry.Key, Entry.Value);
    }
    qsizetype ValueCount(const QByteArray& Section) const {
        const TSection* Found = FindSection(Section);
        return Found ? Found->Entries.size() : 0;
    }

    // The bytes that WriteString stores for Value, and whether they are Stored: what a save would
    // write can be compared with what was read without a second object.
    static QByteArray StoredForm(const QString& Value);
    static bool StoresAs(const QString& Value, const QByteArray& Stored);

    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Key) const;
    // Section names in file order.
    QStringList Sections() const;

    // Absent keys give Default.
    QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
    // Absent keys, empty values and texts that are not a whole decimal number within 32 bits give
    // Default.
    int ReadInteger(const QString& Section, const QString& Key, int Default) const;
    // The same without a default: nothing for an absent key or a value that is not such a number.
    std::optional<int> ReadOptionalInteger(const QString& Section, const QString& Key) const;
    // Absent keys and empty values give Default; otherwise true exactly when the value starts with "1".
    bool ReadBool(const QString& Section, const QString& Key, bool Default) const;

    // Values are stored without control characters, so no value can break a line and add keys or
    // sections of its own. A new key goes to the end of its section, a new section to the end.
    void WriteString(const QString& Section, const QString& Key, const QString& Value);
    void WriteInteger(const QString& Section, const QString& Key, int Value);
    void WriteBool(const QString& Section, const QString& Key, bool Value);

    // Sections put after those the object holds, in the written form at once: for a long run of
    // sections that nothing reads back (a save of thousands of shares), without an entry in the
    // object for each value. Each names a section that the object does not hold and that no
    // section appended before named, and gives each key once; the text is the same as the
    // writers above would make. Reads do not see these sections.
    class TAppendedSection {
    public:
        void String(const char* Key, const QString& Value);
        void Integer(const char* Key, int Value);
        void Bool(const char* Key, bool Value);

    private:
        friend class TIniFile;
        explicit TAppendedSection(QByteArray& Text) : Text(Text) {}
        // Adds the line of Key with room for a value of ValueSize bytes, which goes where this
        // points.
        char* Line(const char* Key, qsizetype ValueSize);
        QByteArray& Text;
    };
    TAppendedSection AppendSection(const QString& Section);

    // Something was written since the file was read or last updated.
    bool Modified() const { return Dirty; }
    // Writes the whole file now when something was written: missing folders are made and the file
    // is replaced atomically. False with ErrorText set when that failed; Written gets the bytes
    // written.
    bool UpdateFile(QString* ErrorText = nullptr, QByteArray* Written = nullptr);

private:
    struct TEntry {
        QByteArray Key;
        // What was read is a view of ReadText, which the object keeps for as long as the entry.
        QByteArray Value;
    };
    // A name as the index holds it: compared and hashed without regard to ASCII letter case, so
    // that a lookup needs no folded copy of the name.
    struct TFoldedName {
        QByteArray Name;
        static bool Same(const TFoldedName& A, const TFoldedName& B) noexcept;
        static size_t Hash(const TFoldedName& Key, size_t Seed) noexcept;
        friend bool operator==(const TFoldedName& A, const TFoldedName& B) noexcept { return Same(A, B); }
        friend size_t qHash(const TFoldedName& Key, size_t Seed) noexcept { return Hash(Key, Seed); }
    };
    struct TSection {
        explicit TSection(const QByteArray& Name) : Name(Name) {}
        QByteArray Name;
        QList<TEntry> Entries;
        // The position of Key in Entries; -1 when absent.
        qsizetype IndexOf(const QByteArray& Key) const;
        void Append(const QByteArray& Key, const QByteArray& Value);

    private:
        // A section of a few keys (a share has three dozen) is searched from where the last key
        // was found, as keys are read and written in their order: no index to build for each of
        // tens of thousands of sections. Larger ones get an index, so no file makes a load
        // quadratic.
        static constexpr qsizetype IndexedFrom = 64;
        QHash<TFoldedName, qsizetype> KeyIndex;
        mutable qsizetype Next = 0;
    };

    // Reads Text; with LastSection given, stops at the first header after that section's lines.
    void Parse(const QByteArray& Text, const QByteArray* LastSection);
    // Nothing for a file that is not there.
    static std::optional<QByteArray> ReadWhole(const QString& FileName);
    const TSection* FindSection(const QByteArray& Section) const;
    const TEntry* Find(const QByteArray& Section, const QByteArray& Key) const;
    const TEntry* Find(const QString& Section, const QString& Key) const;
    TSection& SectionFor(const QString& Name);
    void Put(const QString& Section, const QString& Key, const QByteArray& Value);
    // The one copy of a key name that every section holding the key shares.
    QByteArray KeyName(const QByteArray& Name);

    QString Name;
    QList<TSection> SectionList;
    QHash<TFoldedName, qsizetype> SectionIndex;
    // The section the last write went to, as the writer spelt it; -1 for none.
    qsizetype LastWritten = -1;
    QString LastWrittenName;
    QByteArray ReadText;
    QList<TSkippedLine> Skipped;
    // The appended sections, in the written form.
    QByteArray Appended;
    QSet<QByteArray> KeyNames;
    // The section that the last lookup found, by the name it was asked for.
    mutable qsizetype LastFound = -1;
    mutable QByteArray LastFoundName;
    bool Dirty = false;
};
