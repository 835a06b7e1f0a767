#pragma once

#include <QString>

#include <sys/types.h>

// The XDG base directories that stand in for the user's and the machine's Library folders.
enum class TFolderDomain { User, Local };
enum class TFolderKind { Preferences, ApplicationSupport };

// The folder the XDG variables name for Domain and Kind (user: XDG_CONFIG_HOME or ~/.config,
// XDG_DATA_HOME or ~/.local/share; machine: the first entry of XDG_CONFIG_DIRS or /etc/xdg, of
// XDG_DATA_DIRS or /usr/local/share), without a trailing "/". False when none can be named, e.g.
// with HOME unset.
bool FindStandardFolder(TFolderDomain Domain, TFolderKind Kind, QString& Folder);

// The same folders built from the account's home folder only, for when FindStandardFolder fails.
QString FallbackStandardFolder(TFolderDomain Domain, TFolderKind Kind);

// HOME, or the account's home folder from the user database when HOME is unset; no trailing "/".
QString HomeFolder();

// The name of the account Uid (the one ssh logs in under when a destination names no user); ''
// when the account database has none.
QString AccountNameOf(uid_t Uid);
