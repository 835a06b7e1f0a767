#pragma once

#include <QByteArray>
#include <QString>

// Percent-encoding of URL parts, byte by byte. Letters, digits and "-./:_~" stay as they are, so
// a whole path keeps its separators; every other byte becomes "%" and two upper-case hex digits.
// Processing stops at the first zero byte.
QByteArray URLEncode(const QByteArray& Text);
QString URLEncode(const QString& Text);

// The reverse, lenient: a "%" that starts no escape is dropped and what follows it is kept as
// plain text; a trailing "%" is kept. Decoded bytes are not read again as escapes.
QByteArray URLDecode(const QByteArray& Text);
// Works on the UTF-8 bytes of Text and reads the result as UTF-8.
QString URLDecode(const QString& Text);

// The value of one hexadecimal digit in either case; -1 for any other byte.
int HexDigitValue(unsigned char C);
