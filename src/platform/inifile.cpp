#include "inifile.h"

#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <cstdint>

namespace {

bool IsBlankOrControl(char C) {
    const unsigned char U = static_cast<unsigned char>(C);
    return U <= 0x20 || U == 0x7F;
}

bool IsControl(char C) {
    const unsigned char U = static_cast<unsigned char>(C);
    return U < 0x20 || U == 0x7F;
}

QByteArray Trimmed(const char* Begin, const char* End) {
    while (Begin < End && IsBlankOrControl(*Begin))
        ++Begin;
    while (End > Begin && IsBlankOrControl(End[-1]))
        --End;
    return QByteArray(Begin, End - Begin);
}

QByteArray WithoutControls(const QString& Text) {
    QByteArray Bytes = Text.toUtf8();
    Bytes.removeIf(IsControl);
    return Bytes;
}

// Names match without regard to the case of ASCII letters; other bytes match as they are.
char FoldedByte(char C) {
    return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
}

// The index is looked up with a view of the name: no copy of it is made.
QByteArray View(const char* Data, qsizetype Size) {
    return QByteArray::fromRawData(Data, Size);
}

// Names are looked up tens of thousands of times in a load: a short ASCII name (they nearly
// always are) is converted in Buffer, without a copy on the heap.
using TNameBuffer = QVarLengthArray<char, 64>;
QByteArray Utf8Name(const QString& Text, TNameBuffer& Buffer) {
    const qsizetype Size = Text.size();
    const char16_t* Chars = reinterpret_cast<const char16_t*>(Text.constData());
    Buffer.resize(Size);
    for (qsizetype I = 0; I < Size; ++I) {
        if (Chars[I] >= 0x80)
            return Text.toUtf8();
        Buffer[I] = char(Chars[I]);
    }
    return View(Buffer.constData(), Size);
}

bool ParseInt32(const QByteArray& Text, int& Value) {
    qsizetype I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        ++I;
    }
    if (I == Text.size())
        return false;
    int64_t Result = 0;
    for (; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C < '0' || C > '9')
            return false;
        Result = Result * 10 + (C - '0');
        if (Result > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (Negative)
        Result = -Result;
    if (Result < INT32_MIN || Result > INT32_MAX)
        return false;
    Value = int(Result);
    return true;
}

} // namespace

bool TIniFile::TFoldedName::Same(const TFoldedName& A, const TFoldedName& B) noexcept {
    const qsizetype Size = A.Name.size();
    if (Size != B.Name.size())
        return false;
    const char* X = A.Name.constData();
    const char* Y = B.Name.constData();
    for (qsizetype I = 0; I < Size; ++I)
        if (X[I] != Y[I] && FoldedByte(X[I]) != FoldedByte(Y[I]))
            return false;
    return true;
}

size_t TIniFile::TFoldedName::Hash(const TFoldedName& Key, size_t Seed) noexcept {
    // FNV-1a over the folded bytes.
    uint64_t Hash = 14695981039346656037ULL ^ uint64_t(Seed);
    for (const char C : Key.Name) {
        Hash ^= uint8_t(FoldedByte(C));
        Hash *= 1099511628211ULL;
    }
    return size_t(Hash);
}

TIniFile::TIniFile(const QString& FileName, TOpenMode Mode) : Name(FileName) {
    if (Mode == StartEmpty || !QFileInfo::exists(FileName))
        return;
    SetText(ReadWhole(FileName));
}

QByteArray TIniFile::ReadWhole(const QString& FileName) {
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw TIniFileError(
            QStringLiteral("Unable to read %1: %2").arg(FileName, File.errorString()).toStdString());
    const QByteArray Content = File.readAll();
    if (File.error() != QFileDevice::NoError)
        throw TIniFileError(
            QStringLiteral("Unable to read %1: %2").arg(FileName, File.errorString()).toStdString());
    return Content;
}

QString TIniFile::ReadFileValue(const QString& FileName, const QString& Section, const QString& Key,
                                const QString& Default) {
    if (!QFileInfo::exists(FileName))
        return Default;
    TIniFile Ini;
    const QByteArray LastSection = Section.toUtf8();
    Ini.Parse(ReadWhole(FileName), &LastSection);
    return Ini.ReadString(Section, Key, Default);
}

TIniFile::~TIniFile() {
    UpdateFile();
}

void TIniFile::SetText(const QByteArray& Text) {
    Parse(Text, nullptr);
}

void TIniFile::Parse(const QByteArray& Text, const QByteArray* LastSection) {
    SectionList.clear();
    SectionIndex.clear();
    LastWritten = -1;
    LastWrittenName.clear();
    Skipped.clear();
    ReadText = Text;
    // Lines of a section that already occurred are dropped, like keys that already occurred.
    TSection* Current = nullptr;
    bool InSection = false;
    const char* P = Text.constData();
    const char* End = P + Text.size();
    // Editors on other systems put a byte-order mark in front, which would hide the first header.
    if (Text.startsWith("\xEF\xBB\xBF"))
        P += 3;
    int LineNumber = 0;
    auto Skip = [this, &LineNumber](TSkipReason Reason, const QByteArray& Name = QByteArray()) {
        Skipped.append(TSkippedLine{LineNumber, Reason, Name});
    };
    while (P < End) {
        const char* LineEnd = P;
        while (LineEnd < End && *LineEnd != '\n' && *LineEnd != '\r')
            ++LineEnd;
        const QByteArray Line = Trimmed(P, LineEnd);
        ++LineNumber;
        // A carriage return and a line feed together end one line.
        P = LineEnd;
        if (P < End && *P == '\r' && P + 1 < End && P[1] == '\n')
            P += 2;
        else if (P < End)
            ++P;

        if (Line.isEmpty())
            continue;
        if (Line.front() == ';') {
            Skip(TSkipReason::Comment);
            continue;
        }
        if (Line.size() >= 2 && Line.front() == '[' && Line.back() == ']') {
            // Later lines cannot change the first section of a name, which is the one that counts.
            if (LastSection && Current && TFoldedName{Current->Name} == TFoldedName{*LastSection})
                break;
            const QByteArray SectionName = Line.mid(1, Line.size() - 2);
            InSection = true;
            const TFoldedName Key{SectionName};
            if (SectionIndex.contains(Key)) {
                Current = nullptr;
                Skip(TSkipReason::RepeatedSection, SectionName);
            } else {
                SectionIndex.insert(Key, SectionList.size());
                SectionList.append(TSection{SectionName, {}, {}});
                Current = &SectionList.last();
            }
            continue;
        }
        if (!InSection) {
            Skip(TSkipReason::OutsideSection);
            continue;
        }
        // The lines of a repeated section go with its header.
        if (!Current)
            continue;
        const qsizetype Equals = Line.indexOf('=');
        if (Equals < 0) {
            Skip(TSkipReason::NoEquals);
            continue;
        }
        const QByteArray Key = Trimmed(Line.constData(), Line.constData() + Equals);
        const TFoldedName FoldedKey{Key};
        if (Current->KeyIndex.contains(FoldedKey)) {
            Skip(TSkipReason::RepeatedKey, Key);
            continue;
        }
        Current->KeyIndex.insert(FoldedKey, Current->Entries.size());
        Current->Entries.append(
            TEntry{Key, Trimmed(Line.constData() + Equals + 1, Line.constData() + Line.size())});
    }
    Dirty = false;
}

QByteArray TIniFile::Text() const {
    QByteArray Result;
    qsizetype Size = 0;
    for (const TSection& Section : SectionList) {
        Size += Section.Name.size() + 4;
        for (const TEntry& Entry : Section.Entries)
            Size += Entry.Key.size() + Entry.Value.size() + 2;
    }
    Result.reserve(Size);
    bool First = true;
    for (const TSection& Section : SectionList) {
        if (!First)
            Result += '\n';
        First = false;
        Result += '[';
        Result += Section.Name;
        Result += "]\n";
        for (const TEntry& Entry : Section.Entries) {
            Result += Entry.Key;
            Result += '=';
            Result += Entry.Value;
            Result += '\n';
        }
    }
    return Result;
}

bool TIniFile::SectionExists(const QString& Section) const {
    TNameBuffer Buffer;
    return SectionIndex.contains(TFoldedName{Utf8Name(Section, Buffer)});
}

bool TIniFile::ValueExists(const QString& Section, const QString& Key) const {
    return Find(Section, Key) != nullptr;
}

QStringList TIniFile::Sections() const {
    QStringList Result;
    Result.reserve(SectionList.size());
    for (const TSection& Section : SectionList)
        Result.append(QString::fromUtf8(Section.Name));
    return Result;
}

const TIniFile::TEntry* TIniFile::Find(const QByteArray& Section, const QByteArray& Key) const {
    const auto S = SectionIndex.constFind(TFoldedName{View(Section.constData(), Section.size())});
    if (S == SectionIndex.constEnd())
        return nullptr;
    const TSection& Found = SectionList[*S];
    const auto K = Found.KeyIndex.constFind(TFoldedName{View(Key.constData(), Key.size())});
    if (K == Found.KeyIndex.constEnd())
        return nullptr;
    return &Found.Entries[*K];
}

const TIniFile::TEntry* TIniFile::Find(const QString& Section, const QString& Key) const {
    TNameBuffer SectionBuffer;
    TNameBuffer KeyBuffer;
    return Find(Utf8Name(Section, SectionBuffer), Utf8Name(Key, KeyBuffer));
}

QList<TIniFile::TValue> TIniFile::Values() const {
    QList<TValue> Result;
    qsizetype Count = 0;
    for (const TSection& Section : SectionList)
        Count += Section.Entries.size();
    Result.reserve(Count);
    for (const TSection& Section : SectionList)
        for (const TEntry& Entry : Section.Entries)
            Result.append(TValue{Section.Name, Entry.Key, Entry.Value});
    return Result;
}

const QByteArray* TIniFile::RawValue(const QByteArray& Section, const QByteArray& Key) const {
    const TEntry* Entry = Find(Section, Key);
    return Entry ? &Entry->Value : nullptr;
}

QString TIniFile::ReadString(const QString& Section, const QString& Key, const QString& Default) const {
    const TEntry* Entry = Find(Section, Key);
    return Entry ? QString::fromUtf8(Entry->Value) : Default;
}

int TIniFile::ReadInteger(const QString& Section, const QString& Key, int Default) const {
    return ReadOptionalInteger(Section, Key).value_or(Default);
}

std::optional<int> TIniFile::ReadOptionalInteger(const QString& Section, const QString& Key) const {
    const TEntry* Entry = Find(Section, Key);
    int Value = 0;
    if (Entry && ParseInt32(Entry->Value, Value))
        return Value;
    return std::nullopt;
}

bool TIniFile::ReadBool(const QString& Section, const QString& Key, bool Default) const {
    const TEntry* Entry = Find(Section, Key);
    if (!Entry || Entry->Value.isEmpty())
        return Default;
    return Entry->Value.front() == '1';
}

TIniFile::TSection& TIniFile::SectionFor(const QString& Section) {
    // Writers put one section's keys one after the other (a save of many shares writes tens of
    // thousands): the same spelling is the same section without converting and hashing it again.
    if (LastWritten >= 0 && LastWritten < SectionList.size() && LastWrittenName == Section)
        return SectionList[LastWritten];
    const QByteArray SectionName = WithoutControls(Section);
    LastWrittenName = Section;
    const TFoldedName Key{SectionName};
    const auto Found = SectionIndex.constFind(Key);
    if (Found != SectionIndex.constEnd()) {
        LastWritten = *Found;
        return SectionList[*Found];
    }
    LastWritten = SectionList.size();
    SectionIndex.insert(Key, SectionList.size());
    SectionList.append(TSection{SectionName, {}, {}});
    return SectionList.last();
}

void TIniFile::Put(const QString& Section, const QString& Key, const QByteArray& Value) {
    TSection& Target = SectionFor(Section);
    const QByteArray KeyName = WithoutControls(Key);
    const TFoldedName FoldedKey{KeyName};
    const auto Found = Target.KeyIndex.constFind(FoldedKey);
    if (Found != Target.KeyIndex.constEnd()) {
        Target.Entries[*Found].Value = Value;
    } else {
        Target.KeyIndex.insert(FoldedKey, Target.Entries.size());
        Target.Entries.append(TEntry{KeyName, Value});
    }
    Dirty = true;
}

void TIniFile::WriteString(const QString& Section, const QString& Key, const QString& Value) {
    Put(Section, Key, WithoutControls(Value));
}

void TIniFile::WriteInteger(const QString& Section, const QString& Key, int Value) {
    Put(Section, Key, QByteArray::number(Value));
}

void TIniFile::WriteBool(const QString& Section, const QString& Key, bool Value) {
    Put(Section, Key, Value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

bool TIniFile::UpdateFile(QString* ErrorText) {
    if (!Dirty || Name.isEmpty())
        return true;
    // One attempt per batch of writes: a failure is the caller's to report, not to be retried
    // silently when the object goes away.
    Dirty = false;
    if (!MakeFolders(QFileInfo(Name).absolutePath())) {
        if (ErrorText)
            *ErrorText = QStringLiteral("cannot create the folder of %1").arg(Name);
        return false;
    }
    return WriteFileAtomically(Name, Text(), ErrorText);
}
