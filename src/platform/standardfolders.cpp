/*
 * Finds the XDG folders for the user or the machine from the environment, taking only absolute
 * entries and cleaning them, and falls back to fixed defaults under a home folder or the system.
 * The user database is read for the account's home and name.
 */
#include "standardfolders.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace {

// XDG variables count only when they hold an absolute path.
QString AbsoluteVariable(const char* Name) {
    const QString Value = qEnvironmentVariable(Name);
    return QDir::isAbsolutePath(Value) ? QDir::cleanPath(Value) : QString();
}

QString FirstAbsoluteEntry(const char* Name) {
    // Example: "rel:/etc/xdg/:/opt" yields "/etc/xdg"; empty pieces are dropped by the split, and
    // no absolute entry gives ''.
    const QStringList Entries = qEnvironmentVariable(Name).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& Entry : Entries)
        if (QDir::isAbsolutePath(Entry))
            return QDir::cleanPath(Entry);
    return QString();
}

QString AccountHome() {
    // An account with no entry or an empty home field gets "/".
    if (const passwd* Entry = getpwuid(getuid()); Entry && Entry->pw_dir && *Entry->pw_dir)
        return QFile::decodeName(Entry->pw_dir);
    return QStringLiteral("/");
}

QString UserRelativeFolder(TFolderKind Kind) {
    return Kind == TFolderKind::Preferences ? QStringLiteral("/.config") : QStringLiteral("/.local/share");
}

QString LocalDefaultFolder(TFolderKind Kind) {
    return Kind == TFolderKind::Preferences ? QStringLiteral("/etc/xdg") : QStringLiteral("/usr/local/share");
}

} // namespace

QString AccountNameOf(uid_t Uid) {
    const passwd* Entry = getpwuid(Uid);
    return Entry && Entry->pw_name ? QString::fromLocal8Bit(Entry->pw_name) : QString();
}

QString HomeFolder() {
    const QString Home = qEnvironmentVariable("HOME");
    if (!Home.isEmpty())
        return Home.size() > 1 && Home.endsWith(QLatin1Char('/')) ? Home.chopped(1) : Home;
    return AccountHome();
}

bool FindStandardFolder(TFolderDomain Domain, TFolderKind Kind, QString& Folder) {
    if (Domain == TFolderDomain::Local) {
        Folder = FirstAbsoluteEntry(Kind == TFolderKind::Preferences ? "XDG_CONFIG_DIRS" : "XDG_DATA_DIRS");
        if (Folder.isEmpty())
            Folder = LocalDefaultFolder(Kind);
        return true;
    }
    Folder = AbsoluteVariable(Kind == TFolderKind::Preferences ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    if (!Folder.isEmpty())
        return true;
    const QString Home = qEnvironmentVariable("HOME");
    // Unlike HomeFolder, an unset or relative HOME is not replaced by the account's home here, so
    // the caller can turn to FallbackStandardFolder.
    if (!QDir::isAbsolutePath(Home))
        return false;
    Folder = QDir::cleanPath(Home + UserRelativeFolder(Kind));
    return true;
}

QString FallbackStandardFolder(TFolderDomain Domain, TFolderKind Kind) {
    if (Domain == TFolderDomain::Local)
        return LocalDefaultFolder(Kind);
    // Reads the user database, not HOME: with an account home of "/" the result is "/.config"
    // after cleanPath.
    return QDir::cleanPath(AccountHome() + UserRelativeFolder(Kind));
}
