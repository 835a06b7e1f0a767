#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

class TBlowfish;

// The string cipher. A value is the text's 4-byte little-endian length and its bytes, filled with
// zero bytes to whole 8-byte blocks, each block enciphered with Blowfish (block halves read
// little-endian, at most 56 key bytes), written in Base64. The format must stay readable forever:
// users' preference files hold such values. It hides credentials from a casual look at the file;
// anyone with the program's key can read them.
class TCipherError : public std::runtime_error {
public:
    enum TKind {
        // The key is empty.
        EmptyKey,
        // The deciphered bytes are too short for their length word (or for the word itself).
        ReadError,
        // The text holds no Base64 data.
        StreamError,
    };
    TCipherError(TKind AKind, const char* What) : std::runtime_error(What), ErrorKind(AKind) {}
    TKind Kind() const { return ErrorKind; }

private:
    TKind ErrorKind;
};

// The cipher under one key, its key schedule built once: for many values under the same key. It
// keeps nothing between calls but the schedule, so one object serves any number of values.
// Texts are taken as their UTF-8 bytes. Every method throws TCipherError on failure.
class TStringCipher {
public:
    // Throws TCipherError (EmptyKey) for an empty key.
    explicit TStringCipher(const QByteArray& Key);
    ~TStringCipher();
    TStringCipher(const TStringCipher&) = delete;
    TStringCipher& operator=(const TStringCipher&) = delete;

    // The enciphered bytes before (and after) Base64.
    QByteArray EncryptRaw(const QByteArray& Plain) const;
    QByteArray DecryptRaw(const QByteArray& Cipher) const;
    QByteArray EncryptString(const QByteArray& Plain) const;
    QByteArray DecryptString(const QByteArray& Text) const;
    QString EncryptString(const QString& Plain) const;
    QString DecryptString(const QString& Text) const;
    // DecryptString for a value read back from storage. It also refuses (with a read error) a
    // value that EncryptString under this key would not have made: a wrong key or a damaged value,
    // which DecryptString alone may turn into a short or empty text without an error.
    QString DecryptStoredString(const QString& Text) const;

private:
    std::unique_ptr<TBlowfish> Blowfish;
};

// Base64 decoding that skips characters outside the alphabet and stops at the first "=".
QByteArray DecodeBase64Leniently(const QByteArray& Text);
