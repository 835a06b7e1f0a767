#pragma once

#include "mounttable.h"
#include "mounttools.h"
#include "processscan.h"

#include <QList>
#include <QString>

// The routes for shares mounted into a folder of the user's choosing: the command-line mount
// tools, SSHFS, and SSH sessions in a terminal window.

// Mounts a network-file-system share into its custom folder with the system's mount tool for its
// kind; true when the tool reported success. Shares is used only for the mount-state refresh.
// Reason, when given, is set to why the mount failed (what the tool said, or why it was not
// started), as far as that is known.
bool MountWithCommandLine(TNetworkShares& Shares, TNetworkShare& Share, QString* Reason = nullptr);

// The folder a share is mounted into, created when needed: the custom folder itself, or a folder
// named after the share ("Public (nas)", then "Public (nas)-1" ... while those are the mount points
// of volumes that the mount-state report lists, as the table Mounted holds them) under it. '' when
// the share has no usable custom folder. Sets the share's MountPoint to a made folder, and drops
// one trailing "/" from a custom folder that is itself the mount point.
QString PrepareMountPoint(TNetworkShare& Share, const TMountTable& Mounted);

// True for a folder that PrepareMountPoint or the command-line route made to mount into: only such
// a folder may be removed once its volume is gone.
bool IsMadeMountFolder(const QString& Path);
// The folder was removed (or is no longer this program's to remove).
void ForgetMadeMountFolder(const QString& Path);

// Why an SSHFS share gets no folder to mount into from its custom path (it is empty, or "/");
// '' when the path can give one.
QString SSHFSMountPathProblem(const TNetworkShare& Share);

// Mounts an SSHFS share (the server's root folder) with a key or, when the share has a password,
// with that password; true when sshfs reported the file system mounted. Reason as for
// MountWithCommandLine; a login the server refused is told as such. A folder made for a mount
// that failed is removed again.
bool MountWithSSHFS(TNetworkShares& Shares, TNetworkShare Share, QString* Reason = nullptr);

// Opens the SSH session of a share in a window of the desktop's terminal, the welcome text shown
// first; true when the session's process is running.
bool OpenSSHTerminal(const QString& WelcomeText, TNetworkShare Share);

// True when a process of the share's SSH session runs (asked twice, a second apart, before the
// answer is no).
bool IsSSHSessionActive(TNetworkShare Share);

// Ends the share's SSH session; true when none is left.
bool CloseSSHSession(TNetworkShare Share);

// Where the SSHFS tool is looked for.
QString SSHFSExecutablePath();

// The processes, among the user's own, that are the SSH session of Share: ssh (key login) or
// sshpass (password login) with exactly its destination ("user@server", or the server alone when
// the share has no user name) as one of its arguments, and not the connection of an SSHFS mount.
QList<TProcessInfo> SSHSessionProcesses(const QList<TProcessInfo>& Processes, const TNetworkShare& Share);

// Why a value of the share cannot be handed to an outside tool (a server address or user name
// that would be read as an option, a control character, a server address that is no host name);
// '' when every value can.
QString UnsafeShareValue(const TNetworkShare& Share);

// How long the session's process may take to show up after the terminal was asked to open.
void SetTerminalStartTimeout(int Milliseconds);
