/*
 * Percent-encodes and decodes byte strings. The QString forms go through UTF-8, and both
 * directions cut their input at the first zero byte.
 */
#include "urlencoding.h"

#include <cstring>

namespace {

bool IsUnreserved(unsigned char C) {
    // Besides the usual unreserved characters, '/' and ':' also stay unescaped, so "a b/c" becomes
    // "a%20b/c".
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '.' || C == '/' || C == ':' || C == '_' || C == '~';
}

// The bytes up to the first zero byte.
QByteArray UpToZero(const QByteArray& Text) {
    const qsizetype Zero = Text.indexOf('\0');
    return Zero < 0 ? Text : Text.left(Zero);
}

} // namespace

int HexDigitValue(unsigned char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

QByteArray URLEncode(const QByteArray& Text) {
    static const char Digits[] = "0123456789ABCDEF";
    // A text with an embedded zero byte is encoded only up to that byte: "ab\0cd" gives "ab".
    const QByteArray Source = UpToZero(Text);
    QByteArray Result;
    // Reserves room for the worst case, in which each byte becomes three.
    Result.reserve(Source.size() * 3);
    for (const char Ch : Source) {
        const auto C = static_cast<unsigned char>(Ch);
        if (IsUnreserved(C)) {
            Result += Ch;
        } else {
            Result += '%';
            Result += Digits[C >> 4];
            Result += Digits[C & 0x0F];
        }
    }
    return Result;
}

QString URLEncode(const QString& Text) {
    // Every output byte is ASCII, so Latin-1 reads it unchanged.
    return QString::fromLatin1(URLEncode(Text.toUtf8()));
}

QByteArray URLDecode(const QByteArray& Text) {
    const QByteArray Source = UpToZero(Text);
    const qsizetype Length = Source.size();
    QByteArray Result;
    Result.reserve(Length);
    qsizetype Pos = 0;
    while (Pos < Length) {
        const auto C = static_cast<unsigned char>(Source[Pos]);
        if (C != '%') {
            Result += char(C);
            ++Pos;
            continue;
        }
        // A "%" that is the last byte is kept as it is.
        if (Pos == Length - 1) {
            Result += '%';
            break;
        }
        const int High = HexDigitValue(static_cast<unsigned char>(Source[Pos + 1]));
        // With two bytes after the "%", both must be hex digits: "%41" gives "A". In "%%41" the
        // first "%" is skipped and the rest then decodes to "A".
        if (Pos + 2 < Length) {
            const int Low = HexDigitValue(static_cast<unsigned char>(Source[Pos + 2]));
            if (High >= 0 && Low >= 0) {
                Result += char(High * 16 + Low);
                Pos += 3;
                continue;
            }
        } else if (High >= 0) {
            // "%" and a single hex digit at the very end.
            Result += char(High);
            // So "x%A" ends with the byte 10, and nothing after it is read.
            break;
        }
        // Any other "%" is skipped on its own, and the bytes after it are read again from the next
        // position.
        ++Pos;
    }
    return Result;
}

QString URLDecode(const QString& Text) {
    // Decoded bytes that are not valid UTF-8 become replacement characters in fromUtf8.
    return QString::fromUtf8(URLDecode(Text.toUtf8()));
}
