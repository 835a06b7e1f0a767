#pragma once

// Web addresses the application opens in the default browser.
inline constexpr const char* DrovanaWebPage = "https://quillbrook.example/drovana/";
inline constexpr const char* DrovanaHelpPage = "https://quillbrook.example/drovana/help/";
inline constexpr const char* SSHPassWebPage = "https://sourceforge.net/projects/sshpass/";
inline constexpr const char* QtWebPage = "https://www.qt.io/";
