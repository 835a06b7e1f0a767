/*
 * Connects the application to the desktop session. The login-item calls read and write autostart
 * entries under the application's title. OpenInFinder chooses between opening and revealing a
 * path. LibraryFolder builds the application's folder under a standard folder, and DropboxFolder
 * reads Dropbox's info.json.
 */
#include "systemtools.h"

#include "atomicfile.h"
#include "autostart.h"
#include "filemanager.h"
#include "mactools.h"
#include "standardfolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The autostart entry this application writes for itself.
const QString AutostartFileBase = QStringLiteral("drovana");

// applicationFilePath needs a QCoreApplication; without one, the process's /proc/self/exe link is
// resolved instead.
QString ExecutablePath() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString WithTrailingSlash(const QString& Folder) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

QString JsonPathText(const QJsonObject& Root, const QString& Member) {
    return Root.value(Member).toObject().value(QStringLiteral("path")).toString();
}

} // namespace

bool IsLoginItem() {
    // Entries are looked up by the application's title, not by the file base used when writing.
    return ListAutostartEntries().contains(ApplicationTitle());
}

bool AddLoginItem() {
    if (IsLoginItem())
        return true;
    // Success is judged by looking the entry up again afterwards, not by the result of the write.
    WriteAutostartEntry(AutostartFileBase, ApplicationTitle(), ExecutablePath());
    return IsLoginItem();
}

bool RemoveLoginItem() {
    // Success is likewise judged by looking the title up again.
    RemoveAutostartEntries(ApplicationTitle());
    return !IsLoginItem();
}

void OpenInFinder(const QString& Path, bool OpenIt) {
    if (OpenIt)
        OpenWithDesktop(Path);
    else
        RevealInFileManager(Path);
}

QString LibraryFolder(bool LocalDomain, bool AppSupport, bool CreateIt) {
    const TFolderDomain Domain = LocalDomain ? TFolderDomain::Local : TFolderDomain::User;
    const TFolderKind Kind = AppSupport ? TFolderKind::ApplicationSupport : TFolderKind::Preferences;
    QString Base;
    // When no standard folder is found, a fallback for the same domain and kind is used, so there
    // is always a base.
    if (!FindStandardFolder(Domain, Kind, Base))
        Base = FallbackStandardFolder(Domain, Kind);
    // The slash is added only when missing: a base of "/home/u/.config" gives "/home/u/.config/" +
    // title + "/".
    const QString Folder = WithTrailingSlash(Base) + ApplicationTitle() + QLatin1Char('/');
    // Unlike ~/Library/Preferences, ~/.config may not exist yet on a fresh account, so the whole
    // path is made.
    if (CreateIt)
        MakeFolders(Folder);
    return Folder;
}

QString DropboxFolder() {
    QFile Info(HomeFolder() + QStringLiteral("/.dropbox/info.json"));
    if (!Info.exists() || !Info.open(QIODevice::ReadOnly))
        return QString();
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(Info.readAll(), &Error);
    if (Error.error != QJsonParseError::NoError || !Document.isObject())
        return QString();
    // Only the "path" member of the account object counts. A missing object or a value that is not
    // a string gives '', and then the business account is tried.
    QString Folder = JsonPathText(Document.object(), QStringLiteral("personal"));
    if (Folder.isEmpty())
        Folder = JsonPathText(Document.object(), QStringLiteral("business"));
    return Folder.isEmpty() ? Folder : Folder + QLatin1Char('/');
}
