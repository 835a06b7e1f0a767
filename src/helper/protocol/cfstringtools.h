#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// 8-bit encodings that system strings are converted into.
enum TStringEncoding {
    seWindowsLatin1, // code page 1252
    seUTF8,
};

// A system string made from message bytes. Absent when the bytes are not valid UTF-8: the
// system makes no string of them either, and callers treat that as no text.
using TCFString = std::optional<QString>;

TCFString CFStringCreateWithUTF8(const QByteArray& Bytes);

// The string as 8-bit text in Encoding; every character that the encoding lacks becomes '?'.
// No string gives the empty text.
QByteArray CFStringToString(const TCFString& S, TStringEncoding Encoding);

// The characters that 8-bit Windows Latin 1 text stands for.
QString Windows1252ToString(const QByteArray& Text);

// UTF-8 bytes as Windows Latin 1 text, in one step: what both ends do with a received message.
QByteArray UTF8ToWindows1252(const QByteArray& Bytes);
