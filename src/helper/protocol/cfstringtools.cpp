#include "cfstringtools.h"

#include <QList>
#include <QStringDecoder>

namespace {

// Code page 1252 differs from Latin 1 only in 0x80..0x9F. Five bytes there are unassigned; read,
// they stand for the C1 control character of the same number, but those characters have no form
// in the code page, so they are written as '?' like every other character it lacks.
constexpr char16_t HighControlRange[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ToWindows1252(char32_t C) {
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF))
        return char(C);
    for (int I = 0; I < 32; ++I)
        if (HighControlRange[I] == C && C >= 0x100)
            return char(0x80 + I);
    return '?';
}

} // namespace

TCFString CFStringCreateWithUTF8(const QByteArray& Bytes) {
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString Text = Decoder.decode(Bytes);
    if (Decoder.hasError())
        return std::nullopt;
    return Text;
}

QByteArray CFStringToString(const TCFString& S, TStringEncoding Encoding) {
    if (!S)
        return QByteArray();
    if (Encoding == seUTF8)
        return S->toUtf8();
    QByteArray Result;
    Result.reserve(S->size());
    for (const char32_t C : S->toUcs4())
        Result += ToWindows1252(C);
    return Result;
}

QString Windows1252ToString(const QByteArray& Text) {
    QString Result;
    Result.reserve(Text.size());
    for (const char B : Text) {
        const auto U = static_cast<unsigned char>(B);
        Result += (U >= 0x80 && U < 0xA0) ? QChar(HighControlRange[U - 0x80]) : QChar(U);
    }
    return Result;
}

QByteArray UTF8ToWindows1252(const QByteArray& Bytes) {
    return CFStringToString(CFStringCreateWithUTF8(Bytes), seWindowsLatin1);
}
