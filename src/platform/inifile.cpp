#include "inifile.h"

#include "atomicfile.h"
#include "configfile.h"

#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

bool IsBlankOrControl(char C) {
    const unsigned char U = static_cast<unsigned char>(C);
    return U <= 0x20 || U == 0x7F;
}

bool IsControl(char C) {
    const unsigned char U = static_cast<unsigned char>(C);
    return U < 0x20 || U == 0x7F;
}

void Trim(const char*& Begin, const char*& End) {
    while (Begin < End && IsBlankOrControl(*Begin))
        ++Begin;
    while (End > Begin && IsBlankOrControl(End[-1]))
        --End;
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

namespace {

bool SameName(const QByteArray& A, const QByteArray& B) noexcept {
    const qsizetype Size = A.size();
    if (Size != B.size())
        return false;
    const char* X = A.constData();
    const char* Y = B.constData();
    for (qsizetype I = 0; I < Size; ++I)
        if (X[I] != Y[I] && FoldedByte(X[I]) != FoldedByte(Y[I]))
            return false;
    return true;
}

} // namespace

bool TIniFile::TFoldedName::Same(const TFoldedName& A, const TFoldedName& B) noexcept {
    return SameName(A.Name, B.Name);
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

qsizetype TIniFile::TSection::IndexOf(const QByteArray& Key) const {
    if (!KeyIndex.isEmpty()) {
        const auto Found = KeyIndex.constFind(TFoldedName{View(Key.constData(), Key.size())});
        return Found == KeyIndex.constEnd() ? -1 : *Found;
    }
    const qsizetype Count = Entries.size();
    const qsizetype Start = std::min(Next, Count);
    for (qsizetype Index = Start; Index < Count; ++Index)
        if (SameName(Entries[Index].Key, Key))
            return Next = Index + 1, Index;
    for (qsizetype Index = 0; Index < Start; ++Index)
        if (SameName(Entries[Index].Key, Key))
            return Next = Index + 1, Index;
    return -1;
}

void TIniFile::TSection::Append(const QByteArray& Key, const QByteArray& Value) {
    Entries.append(TEntry{Key, Value});
    if (!KeyIndex.isEmpty()) {
        KeyIndex.insert(TFoldedName{Key}, Entries.size() - 1);
    } else if (Entries.size() >= IndexedFrom) {
        KeyIndex.reserve(Entries.size() * 2);
        for (qsizetype Index = 0; Index < Entries.size(); ++Index)
            KeyIndex.insert(TFoldedName{Entries[Index].Key}, Index);
    }
}

TIniFile::TIniFile(const QString& FileName, TOpenMode Mode) : Name(FileName) {
    if (Mode == StartEmpty)
        return;
    if (const std::optional<QByteArray> Text = ReadWhole(FileName))
        SetText(*Text);
}

std::optional<QByteArray> TIniFile::ReadWhole(const QString& FileName) {
    const TFileRead Read = ReadRegularFile(FileName, MaxSettingsFileSize, TReadRules{false, false});
    if (Read.Result == TFileRead::Missing)
        return std::nullopt;
    if (!Read.Ok())
        throw TIniFileError(
            QStringLiteral("Unable to read %1: it %2").arg(FileName, Read.Reason).toStdString());
    return Read.Data;
}

QString TIniFile::ReadFileValue(const QString& FileName, const QString& Section, const QString& Key,
                                const QString& Default) {
    const std::optional<QByteArray> Text = ReadWhole(FileName);
    return Text ? ReadTextValue(*Text, Section, Key, Default) : Default;
}

QString TIniFile::ReadTextValue(const QByteArray& Text, const QString& Section, const QString& Key,
                                const QString& Default) {
    TIniFile Ini;
    const QByteArray LastSection = Section.toUtf8();
    Ini.Parse(Text, &LastSection);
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
    Appended.clear();
    KeyNames.clear();
    LastFound = -1;
    // Values are views of this text, which must therefore be the object's own.
    ReadText = Text;
    if (!ReadText.data_ptr().isMutable())
        ReadText = QByteArray(Text.constData(), Text.size());
    // Lines of a section that already occurred are dropped, like keys that already occurred.
    TSection* Current = nullptr;
    bool InSection = false;
    const char* P = ReadText.constData();
    const char* End = P + ReadText.size();
    // Editors on other systems put a byte-order mark in front, which would hide the first header.
    if (ReadText.startsWith("\xEF\xBB\xBF"))
        P += 3;
    int LineNumber = 0;
    auto Skip = [this, &LineNumber](TSkipReason Reason, const QByteArray& Name = QByteArray()) {
        Skipped.append(TSkippedLine{LineNumber, Reason, Name});
    };
    while (P < End) {
        const char* LineEnd = P;
        while (LineEnd < End && *LineEnd != '\n' && *LineEnd != '\r')
            ++LineEnd;
        // The line, trimmed, is [Begin, Stop): files of many shares hold hundreds of thousands of
        // lines, so only the key and the value are copied out of the text.
        const char* Begin = P;
        const char* Stop = LineEnd;
        Trim(Begin, Stop);
        const qsizetype Size = Stop - Begin;
        const char* LineStart = P;
        ++LineNumber;
        // A carriage return and a line feed together end one line.
        P = LineEnd;
        if (P < End && *P == '\r' && P + 1 < End && P[1] == '\n')
            P += 2;
        else if (P < End)
            ++P;

        if (Size == 0) {
            // Blank lines are a matter of layout; a line of other control characters (the zeros a
            // crash can leave in a file) is not.
            if (std::any_of(LineStart, LineEnd, [](char C) { return C != ' ' && C != '\t'; }))
                Skip(TSkipReason::ControlCharacters);
            continue;
        }
        if (*Begin == ';') {
            Skip(TSkipReason::Comment);
            continue;
        }
        if (Size >= 2 && *Begin == '[' && Stop[-1] == ']') {
            // Later lines cannot change the first section of a name, which is the one that counts.
            if (LastSection && Current && TFoldedName{Current->Name} == TFoldedName{*LastSection})
                break;
            const QByteArray SectionName(Begin + 1, Size - 2);
            InSection = true;
            const TFoldedName Key{SectionName};
            if (SectionIndex.contains(Key)) {
                Current = nullptr;
                Skip(TSkipReason::RepeatedSection, SectionName);
            } else {
                // Most likely as many keys as the section before (one share after the other).
                const qsizetype Expected = Current ? Current->Entries.size() : 0;
                SectionIndex.insert(Key, SectionList.size());
                SectionList.append(TSection(SectionName));
                Current = &SectionList.last();
                Current->Entries.reserve(Expected);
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
        const char* Equals = static_cast<const char*>(memchr(Begin, '=', size_t(Size)));
        if (!Equals) {
            Skip(TSkipReason::NoEquals);
            continue;
        }
        const char* KeyBegin = Begin;
        const char* KeyEnd = Equals;
        Trim(KeyBegin, KeyEnd);
        const QByteArray KeyView = View(KeyBegin, KeyEnd - KeyBegin);
        if (Current->IndexOf(KeyView) >= 0) {
            Skip(TSkipReason::RepeatedKey, QByteArray(KeyBegin, KeyEnd - KeyBegin));
            continue;
        }
        const QByteArray Key = KeyName(KeyView);
        const char* ValueBegin = Equals + 1;
        const char* ValueEnd = Stop;
        Trim(ValueBegin, ValueEnd);
        Current->Append(Key, View(ValueBegin, ValueEnd - ValueBegin));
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
    Result.reserve(Size + Appended.size() + 1);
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
    if (!Appended.isEmpty()) {
        if (!First)
            Result += '\n';
        Result += Appended;
    }
    return Result;
}

TIniFile::TAppendedSection TIniFile::AppendSection(const QString& Section) {
    if (!Appended.isEmpty())
        Appended += '\n';
    Appended += '[';
    Appended += WithoutControls(Section);
    Appended += "]\n";
    Dirty = true;
    return TAppendedSection(Appended);
}

char* TIniFile::TAppendedSection::Line(const char* Key, qsizetype ValueSize) {
    // One line of hundreds of thousands: grown once, and written in place.
    const qsizetype KeySize = qsizetype(strlen(Key));
    const qsizetype Start = Text.size();
    Text.resize(Start + KeySize + 1 + ValueSize + 1);
    char* Out = Text.data() + Start;
    memcpy(Out, Key, size_t(KeySize));
    Out[KeySize] = '=';
    Out[KeySize + 1 + ValueSize] = '\n';
    return Out + KeySize + 1;
}

void TIniFile::TAppendedSection::String(const char* Key, const QString& Value) {
    // Most values are printable ASCII, copied as they are without a converted copy first.
    const char16_t* Chars = reinterpret_cast<const char16_t*>(Value.constData());
    const qsizetype Size = Value.size();
    if (std::all_of(Chars, Chars + Size, [](char16_t C) { return C >= 0x20 && C < 0x7F; })) {
        std::transform(Chars, Chars + Size, Line(Key, Size), [](char16_t C) { return char(C); });
        return;
    }
    const QByteArray Stored = WithoutControls(Value);
    memcpy(Line(Key, Stored.size()), Stored.constData(), size_t(Stored.size()));
}

void TIniFile::TAppendedSection::Integer(const char* Key, int Value) {
    char Digits[16];
    const std::to_chars_result Done = std::to_chars(Digits, Digits + sizeof Digits, Value);
    const qsizetype Size = Done.ptr - Digits;
    memcpy(Line(Key, Size), Digits, size_t(Size));
}

void TIniFile::TAppendedSection::Bool(const char* Key, bool Value) {
    *Line(Key, 1) = Value ? '1' : '0';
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

const TIniFile::TSection* TIniFile::FindSection(const QByteArray& Section) const {
    // Readers ask for one section's keys one after the other.
    if (LastFound >= 0 && LastFound < SectionList.size() && LastFoundName == Section)
        return &SectionList[LastFound];
    const auto S = SectionIndex.constFind(TFoldedName{View(Section.constData(), Section.size())});
    if (S == SectionIndex.constEnd())
        return nullptr;
    LastFound = *S;
    LastFoundName = QByteArray(Section.constData(), Section.size());
    return &SectionList[*S];
}

const TIniFile::TEntry* TIniFile::Find(const QByteArray& Section, const QByteArray& Key) const {
    const TSection* Found = FindSection(Section);
    if (!Found)
        return nullptr;
    const qsizetype Index = Found->IndexOf(Key);
    return Index < 0 ? nullptr : &Found->Entries[Index];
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
            // A copy of its own: the value itself may be a view of the text read.
            Result.append(
                TValue{Section.Name, Entry.Key, QByteArray(Entry.Value.constData(), Entry.Value.size())});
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
    // A new section most likely takes as many keys as the one written before it (one share after
    // the other): room for them is made at once rather than grown key by key.
    const qsizetype Expected =
        LastWritten >= 0 && LastWritten < SectionList.size() ? SectionList[LastWritten].Entries.size() : 0;
    LastWritten = SectionList.size();
    SectionIndex.insert(Key, SectionList.size());
    SectionList.append(TSection(SectionName));
    SectionList.last().Entries.reserve(Expected);
    return SectionList.last();
}

QByteArray TIniFile::KeyName(const QByteArray& Name) {
    const auto Known = KeyNames.constFind(Name);
    if (Known != KeyNames.constEnd())
        return *Known;
    const QByteArray Owned(Name.constData(), Name.size());
    KeyNames.insert(Owned);
    return Owned;
}

void TIniFile::Put(const QString& Section, const QString& Key, const QByteArray& Value) {
    TSection& Target = SectionFor(Section);
    TNameBuffer Buffer;
    QByteArray Name = Utf8Name(Key, Buffer);
    if (std::any_of(Name.cbegin(), Name.cend(), IsControl))
        Name = WithoutControls(Key);
    const qsizetype Found = Target.IndexOf(Name);
    if (Found >= 0)
        Target.Entries[Found].Value = Value;
    else
        Target.Append(KeyName(Name), Value);
    Dirty = true;
}

void TIniFile::WriteString(const QString& Section, const QString& Key, const QString& Value) {
    Put(Section, Key, WithoutControls(Value));
}

QByteArray TIniFile::StoredForm(const QString& Value) {
    return WithoutControls(Value);
}

bool TIniFile::StoresAs(const QString& Value, const QByteArray& Stored) {
    // Most values are ASCII: compared as they are, without converting them first.
    const char16_t* Chars = reinterpret_cast<const char16_t*>(Value.constData());
    const qsizetype Size = Value.size();
    if (std::any_of(Chars, Chars + Size, [](char16_t C) { return C < 0x20 || C >= 0x7F; }))
        return WithoutControls(Value) == Stored;
    return Size == Stored.size() && std::equal(Chars, Chars + Size, Stored.constData(),
                                               [](char16_t C, char B) { return C == uchar(B); });
}

void TIniFile::WriteInteger(const QString& Section, const QString& Key, int Value) {
    Put(Section, Key, QByteArray::number(Value));
}

void TIniFile::WriteBool(const QString& Section, const QString& Key, bool Value) {
    Put(Section, Key, Value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

bool TIniFile::UpdateFile(QString* ErrorText, QByteArray* Written) {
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
    const QByteArray Data = Text();
    if (!WriteFileAtomically(Name, Data, ErrorText))
        return false;
    if (Written)
        *Written = Data;
    return true;
}
