#pragma once

#include "mounttools.h"

#include <QString>

// The command-line, SSHFS and SSH routes. Their callers (the NetFS route, the mount-state
// refresh and the main window) are wired to them already; until these kinds are supported on
// this platform each route logs that and reports failure.

// Mounts a network-file-system share into its custom folder with the system's mount tools.
bool MountWithCommandLine(TNetworkShares& Shares, TNetworkShare& Share);
// Mounts an SSHFS share.
bool MountWithSSHFS(TNetworkShares& Shares, TNetworkShare Share);
// Opens the terminal session of an SSH share; the result tells whether the session is open.
bool OpenSSHTerminal(const QString& WelcomeText, TNetworkShare Share);
// True when a process of the share's SSH session runs.
bool IsSSHSessionActive(TNetworkShare Share);
// Ends the share's SSH session; true when none is left.
bool CloseSSHSession(TNetworkShare Share);

// Where the SSHFS tool is looked for.
QString SSHFSExecutablePath();
