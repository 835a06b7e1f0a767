#include "inifile.h"

#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>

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

// QByteArray::toLower changes ASCII letters only, which is the comparison the file wants.
QByteArray Folded(const QByteArray& Name) {
    return Name.toLower();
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

TIniFile::TIniFile(const QString& FileName, TOpenMode Mode) : Name(FileName) {
    if (Mode == StartEmpty || !QFileInfo::exists(FileName))
        return;
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw TIniFileError(
            QStringLiteral("Unable to read %1: %2").arg(FileName, File.errorString()).toStdString());
    const QByteArray Content = File.readAll();
    if (File.error() != QFileDevice::NoError)
        throw TIniFileError(
            QStringLiteral("Unable to read %1: %2").arg(FileName, File.errorString()).toStdString());
    SetText(Content);
}

TIniFile::~TIniFile() {
    UpdateFile();
}

void TIniFile::SetText(const QByteArray& Text) {
    SectionList.clear();
    SectionIndex.clear();
    LastWritten = -1;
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
            const QByteArray SectionName = Line.mid(1, Line.size() - 2);
            InSection = true;
            const QByteArray Key = Folded(SectionName);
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
        const QByteArray FoldedKey = Folded(Key);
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
    return SectionIndex.contains(Folded(Section.toUtf8()));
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
    const auto S = SectionIndex.constFind(Folded(Section));
    if (S == SectionIndex.constEnd())
        return nullptr;
    const TSection& Found = SectionList[*S];
    const auto K = Found.KeyIndex.constFind(Folded(Key));
    if (K == Found.KeyIndex.constEnd())
        return nullptr;
    return &Found.Entries[*K];
}

const TIniFile::TEntry* TIniFile::Find(const QString& Section, const QString& Key) const {
    return Find(Section.toUtf8(), Key.toUtf8());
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

TIniFile::TSection& TIniFile::SectionFor(const QByteArray& SectionName) {
    // Writers put one section's keys one after the other (a save of many shares writes tens of
    // thousands): the same spelling is the same section without folding and hashing it again.
    if (LastWritten >= 0 && LastWritten < SectionList.size() && SectionList[LastWritten].Name == SectionName)
        return SectionList[LastWritten];
    const QByteArray Key = Folded(SectionName);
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

void TIniFile::Put(const QByteArray& Section, const QByteArray& Key, const QByteArray& Value) {
    TSection& Target = SectionFor(Section);
    const QByteArray FoldedKey = Folded(Key);
    const auto Found = Target.KeyIndex.constFind(FoldedKey);
    if (Found != Target.KeyIndex.constEnd()) {
        Target.Entries[*Found].Value = Value;
    } else {
        Target.KeyIndex.insert(FoldedKey, Target.Entries.size());
        Target.Entries.append(TEntry{Key, Value});
    }
    Dirty = true;
}

void TIniFile::WriteString(const QString& Section, const QString& Key, const QString& Value) {
    Put(WithoutControls(Section), WithoutControls(Key), WithoutControls(Value));
}

void TIniFile::WriteInteger(const QString& Section, const QString& Key, int Value) {
    Put(WithoutControls(Section), WithoutControls(Key), QByteArray::number(Value));
}

void TIniFile::WriteBool(const QString& Section, const QString& Key, bool Value) {
    Put(WithoutControls(Section), WithoutControls(Key),
        Value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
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
