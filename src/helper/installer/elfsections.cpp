/*
 * Finds a named section in an ELF image held in memory and returns its contents. It takes the word
 * size and the location of the section-header table from the ELF header, loads the header of the
 * section-name string table, then scans each section header for an exact name match. Only
 * little-endian images are accepted, and every read is bounds-checked, so a malformed image yields
 * nullopt.
 */
#include "elfsections.h"

#include <QFile>

namespace {

// Reads an unsigned little-endian number of Size bytes at Offset; false when it lies outside.
bool ReadNumber(const QByteArray& Image, quint64 Offset, int Size, quint64* Value) {
    // Written so that Offset + Size cannot wrap. For example, with an image of 100 bytes, Offset
    // 98 and Size 4, only 2 bytes remain, so the read fails.
    if (Offset > quint64(Image.size()) || quint64(Image.size()) - Offset < quint64(Size))
        return false;
    quint64 Result = 0;
    for (int I = 0; I < Size; ++I)
        Result |= quint64(static_cast<unsigned char>(Image[qsizetype(Offset) + I])) << (8 * I);
    *Value = Result;
    return true;
}

struct TLayout {
    int Word;           // size of an address or offset
    quint64 HeaderAt;   // e_shoff
    quint64 EntrySize;  // e_shentsize
    quint64 Count;      // e_shnum
    quint64 NamesIndex; // e_shstrndx
};

struct TSection {
    quint64 Name = 0, Type = 0, Offset = 0, Size = 0;
};

// sh_name sits at 0 and sh_type at 4. sh_offset follows sh_flags and sh_addr, at 0x18 in 64-bit
// files and 0x10 in 32-bit ones, and sh_size comes right after it.
bool ReadSection(const QByteArray& Image, const TLayout& L, quint64 Index, TSection* S) {
    const quint64 At = L.HeaderAt + Index * L.EntrySize;
    const quint64 OffsetField = L.Word == 8 ? 0x18 : 0x10;
    return ReadNumber(Image, At, 4, &S->Name) && ReadNumber(Image, At + 4, 4, &S->Type) &&
           ReadNumber(Image, At + OffsetField, L.Word, &S->Offset) &&
           ReadNumber(Image, At + OffsetField + L.Word, L.Word, &S->Size);
}

} // namespace

std::optional<QByteArray> ElfSection(const QByteArray& Image, const QByteArray& Name) {
    // 52 bytes is the size of a 32-bit ELF header; byte 5 equal to 1 means little-endian.
    if (Image.size() < 52 ||
        !Image.startsWith("\x7f"
                          "ELF") ||
        Image[5] != 1)
        return std::nullopt;
    TLayout L;
    if (Image[4] == 2)
        L.Word = 8;
    else if (Image[4] == 1)
        L.Word = 4;
    else
        return std::nullopt;
    // The fields after e_shoff are e_flags (4 bytes), e_ehsize, e_phentsize and e_phnum, so
    // e_shentsize comes 10 bytes past it. In a 64-bit file this is 0x28 + 8 + 10 = 0x3A.
    const quint64 Base = L.Word == 8 ? 0x28 : 0x20;
    if (!ReadNumber(Image, Base, L.Word, &L.HeaderAt) ||
        !ReadNumber(Image, Base + L.Word + 10, 2, &L.EntrySize) ||
        !ReadNumber(Image, Base + L.Word + 12, 2, &L.Count) ||
        !ReadNumber(Image, Base + L.Word + 14, 2, &L.NamesIndex))
        return std::nullopt;
    // Entries smaller than the standard header size are refused and larger ones are allowed. A
    // Count of 0 always fails this test.
    if (L.EntrySize < quint64(L.Word == 8 ? 64 : 40) || L.NamesIndex >= L.Count)
        return std::nullopt;
    TSection Names;
    if (!ReadSection(Image, L, L.NamesIndex, &Names) || Names.Offset > quint64(Image.size()) ||
        Names.Size > quint64(Image.size()) - Names.Offset)
        return std::nullopt;
    for (quint64 I = 0; I < L.Count; ++I) {
        TSection S;
        if (!ReadSection(Image, L, I, &S))
            return std::nullopt;
        // A name offset outside the string table is skipped rather than read.
        if (S.Name >= Names.Size)
            continue;
        const qsizetype NameAt = qsizetype(Names.Offset + S.Name);
        const qsizetype NameEnd = Image.indexOf('\0', NameAt);
        // The name must end inside the string table and equal Name exactly.
        if (NameEnd < 0 || NameEnd > qsizetype(Names.Offset + Names.Size) ||
            Image.mid(NameAt, NameEnd - NameAt) != Name)
            continue;
        constexpr quint64 NoBits = 8;
        // A section with no file bytes, such as one for zero-initialised data, gives an empty
        // result.
        if (S.Type == NoBits)
            return QByteArray();
        if (S.Offset > quint64(Image.size()) || S.Size > quint64(Image.size()) - S.Offset)
            return std::nullopt;
        QByteArray Content = Image.mid(qsizetype(S.Offset), qsizetype(S.Size));
        // Drops every trailing zero byte, including a C string's terminator.
        while (Content.endsWith('\0'))
            Content.chop(1);
        return Content;
    }
    // No section has that name.
    return std::nullopt;
}

std::optional<QByteArray> ReadElfSection(const QString& Path, const QByteArray& Name) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The whole file is read into memory before the search.
    return ElfSection(File.readAll(), Name);
}
