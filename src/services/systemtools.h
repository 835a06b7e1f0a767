#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// Bridges to the desktop: login item, file manager, standard folders, and the string cipher of
// stored credentials.

// Login item: an autostart entry of the user's session that starts this executable.
bool IsLoginItem();
// True when the application is a login item afterwards.
bool AddLoginItem();
// True when the application is no longer a login item afterwards.
bool RemoveLoginItem();

// Opens Path in the file manager when OpenIt is set, else shows Path selected in its folder.
void OpenInFinder(const QString& Path, bool OpenIt);

// The application's folder in the user's (or with LocalDomain the machine's) preferences or
// application-data folder, ending with "/". With CreateIt the folder is made when missing; a
// folder that cannot be made is returned all the same.
QString LibraryFolder(bool LocalDomain, bool AppSupport, bool CreateIt);

// The personal (else the business) folder of a Dropbox installation from ~/.dropbox/info.json,
// ending with "/"; '' when there is none or the file cannot be read as JSON.
QString DropboxFolder();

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

// Texts are taken as their UTF-8 bytes. Every function throws TCipherError on failure.
QString EncryptString(const QString& Key, const QString& Plain);
QString DecryptString(const QString& Key, const QString& Text);
QByteArray EncryptString(const QByteArray& Key, const QByteArray& Plain);
QByteArray DecryptString(const QByteArray& Key, const QByteArray& Text);
// The enciphered bytes before (and after) Base64.
QByteArray EncryptRaw(const QByteArray& Key, const QByteArray& Plain);
QByteArray DecryptRaw(const QByteArray& Key, const QByteArray& Cipher);

// Base64 decoding that skips characters outside the alphabet and stops at the first "=".
QByteArray DecodeBase64Leniently(const QByteArray& Text);
