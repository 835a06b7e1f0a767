#pragma once

#include "mounttable.h"
#include "mounttools.h"

#include <QString>

#include <functional>

// Compares the system's mount table and the open SSH sessions with the share list: sets every
// share's IsMounted, WasMounted, MountPoint and AutoMountOnAppearAttempts, runs the script of
// each share that has just been mounted, and returns the report of all mounted network volumes
// and SSH sessions ("No mounted volumes found." when there are none). With Table, it hands out
// the mount table it read as well: whatever is decided from what is mounted is decided from that
// table, never from the report's text, into which any user's mount writes its source name.
QString RefreshMountStates(TNetworkShares& Shares, TMountTable* Table = nullptr);

// Whether the report lists Entry: a network mount, neither an automounter map nor a backup volume
// of the system.
bool IsListedVolume(const TMountEntry& Entry);

// Whether the SSH session of a share runs at this moment: one look at the user's processes (or
// the test's probe), without the second look a second later that IsSSHSessionActive takes.
bool IsSSHSessionRunning(const TNetworkShare& Share);

// True when a network interface is up.
bool IsNetworkActive();
// Answers IsNetworkActive in place of the system's interfaces (tests); an empty function puts the
// system back.
void SetNetworkActiveProbe(std::function<bool()> Probe);

// Unmounts one mount point without force. Returns '' on success, else the error text.
QString UnmountVolume(const QString& MountPoint);
// Unmounts one mount point whose server is gone, with force (ForceUnmountFileSystem). Returns ''
// on success, else the error text.
QString ForceUnmountVolume(const QString& MountPoint);

// The text for an unmount that failed with the system error Error.
QString UnmountErrorText(int Error, const QString& MountPoint);

// One mount-table source name taken apart as the refresh reads it; Server without the brackets
// of an IPv6 literal.
struct TMountSource {
    QString Server;
    QString Port;
    QString Path;
    QString User;
};
TMountSource SplitMountSource(const QString& FromName);

// The share kind of a mount-table type name ("smbfs", "nfs", ...); stUndefined for the rest.
TNetworkShareType ShareTypeOfFSType(const QString& FSTypeName);

// Answers whether a share's SSH session is open; the refresh looks at the user's processes unless a
// test has put its own answer in place (an empty function puts it back).
void SetSSHSessionProbe(std::function<bool(const TNetworkShare& Share)> Probe);

// Tells the user that a share's script ran. The refresh notifies through NotifyUser; tests
// replace it.
void SetScriptNotification(std::function<void(const QString& Subtitle, const QString& Text)> Notify);

// The longest a share's script may run before the refresh stops it (10 minutes; tests shorten
// it). 0 or less puts the 10 minutes back.
void SetScriptTimeLimit(int TimeLimitMs);
