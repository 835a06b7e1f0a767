#pragma once

// Web addresses the application opens in the default browser.
inline constexpr const char* DrovanaWebPage = "https://quillbrook.example/drovana/";
inline constexpr const char* DrovanaHelpPage = "https://quillbrook.example/drovana/help/";
inline constexpr const char* SSHPassWebPage = "https://sourceforge.net/projects/sshpass/";
inline constexpr const char* QtWebPage = "https://www.qt.io/";
// Help pages behind the share editor's warnings, by the number of the warning.
inline constexpr const char* SSHKeyLoginHelpPage = "https://quillbrook.example/drovana/help/ssh-keys/";
inline constexpr const char* FTPClientWebPage = "https://filezilla-project.org/";
inline constexpr const char* WebDAVArticle = "https://en.wikipedia.org/wiki/WebDAV";
inline constexpr const char* SSHFSWebPage = "https://github.com/libfuse/sshfs";
