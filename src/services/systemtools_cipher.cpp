/*
 * Offers one-call forms of the TStringCipher methods. Each call builds a cipher for Key, uses it
 * once and drops it, so an empty Key throws EmptyKey from the constructor before any work is done.
 */
#include "systemtools.h"

// Each call has a cipher of its own, so the calls share nothing.

QByteArray EncryptRaw(const QByteArray& Key, const QByteArray& Plain) {
    return TStringCipher(Key).EncryptRaw(Plain);
}

QByteArray DecryptRaw(const QByteArray& Key, const QByteArray& Cipher) {
    return TStringCipher(Key).DecryptRaw(Cipher);
}

QByteArray EncryptString(const QByteArray& Key, const QByteArray& Plain) {
    return TStringCipher(Key).EncryptString(Plain);
}

QByteArray DecryptString(const QByteArray& Key, const QByteArray& Text) {
    return TStringCipher(Key).DecryptString(Text);
}

QString EncryptString(const QString& Key, const QString& Plain) {
    // A QString key becomes its UTF-8 bytes, so it gives the same cipher as a QByteArray key
    // holding those bytes.
    return TStringCipher(Key.toUtf8()).EncryptString(Plain);
}

QString DecryptString(const QString& Key, const QString& Text) {
    return TStringCipher(Key.toUtf8()).DecryptString(Text);
}

QString DecryptStoredString(const QString& Key, const QString& Text) {
    return TStringCipher(Key.toUtf8()).DecryptStoredString(Text);
}
