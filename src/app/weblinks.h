#pragma once

#include <QUrl>

// Addresses the application opens in the default browser.

// Drovana has no web site of its own: its help and its home page are the README that ships beside
// the program's executable. Section names a heading of it ("ssh-keys"), '' the whole file.
QUrl DrovanaReadme(const QString& Section = QString());
// The product's home page (About window) and its help page (status-bar menu).
inline QUrl DrovanaWebPage() {
    return DrovanaReadme();
}
inline QUrl DrovanaHelpPage() {
    return DrovanaReadme();
}
// The help on logging in over SSH with a key instead of a password.
inline QUrl SSHKeyLoginHelpPage() {
    return DrovanaReadme(QStringLiteral("ssh-keys"));
}

inline constexpr const char* SSHPassWebPage = "https://sourceforge.net/projects/sshpass/";
inline constexpr const char* QtWebPage = "https://www.qt.io/";
// Help pages behind the share editor's warnings, by the number of the warning.
inline constexpr const char* FTPClientWebPage = "https://filezilla-project.org/";
inline constexpr const char* WebDAVArticle = "https://en.wikipedia.org/wiki/WebDAV";
inline constexpr const char* SSHFSWebPage = "https://github.com/libfuse/sshfs";
