#pragma once

#include "stringcipher.h"

#include <QByteArray>
#include <QString>

#include <functional>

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

// The string cipher of stored credentials (see TStringCipher). Each call builds its key schedule
// afresh; a caller with many values under one key uses a TStringCipher.
// Texts are taken as their UTF-8 bytes. Every function throws TCipherError on failure.
QString EncryptString(const QString& Key, const QString& Plain);
QString DecryptString(const QString& Key, const QString& Text);
QByteArray EncryptString(const QByteArray& Key, const QByteArray& Plain);
QByteArray DecryptString(const QByteArray& Key, const QByteArray& Text);
// The enciphered bytes before (and after) Base64.
QByteArray EncryptRaw(const QByteArray& Key, const QByteArray& Plain);
QByteArray DecryptRaw(const QByteArray& Key, const QByteArray& Cipher);

// DecryptString for a value read back from storage. It also refuses (with a read error) a value
// that EncryptString under Key would not have made: a wrong key or a damaged value, which
// DecryptString alone may turn into a short or empty text without an error.
QString DecryptStoredString(const QString& Key, const QString& Text);

// Observers of the computer going to sleep and waking up; an empty callback counts as not set.
using TSleepWakeEvent = std::function<void()>;

// Stores both callbacks and starts observing. A pair registered before is replaced, so each event
// is told once. While observing, the system waits for OnSleep to have run before it sleeps.
void RegisterSleepWakeNotifications(TSleepWakeEvent OnSleep, TSleepWakeEvent OnWake);
// Stops observing; nothing more is told until the next registration. The callbacks stay stored.
void UnregisterSleepWakeNotifications();
