#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// The system's table of mounted file systems, in the shape the mount-state refresh reads: one
// entry per mount with its source ("from") name, mount point, file-system type name and flags.
// Kernel mounts come from /proc/self/mountinfo (never statfs, which hangs on a dead server), GVfs
// mounts from GIO. Source names read like URLs: "//user@server:port/share", "server:/export",
// "user@host:/path", "http(s)://server/path", "ftp://server/path", with the path percent-encoded.
// Type names are the refresh's vocabulary: "smbfs", "nfs", "webdav", "ftp", "afpfs", "sshfs";
// other network kinds keep the kernel's name.

// Mount flags, numbered as the refresh's report prints them.
enum TMountFlag : uint32_t {
    mfReadOnly = 0x1,
    mfSynchronous = 0x2,
    mfNoExec = 0x4,
    mfNoSuid = 0x8,
    mfNoDev = 0x10,
    // A file system of this machine (disk, memory, kernel, or the FUSE bridge of GVfs).
    mfLocal = 0x1000,
};

struct TMountEntry {
    QString FromName;
    QString MountPoint;
    QString FSTypeName;
    uint32_t Flags = 0;
    // Mounted by another user of this machine, or at a folder that is not this user's: it is
    // listed, but never taken for one of this user's shares, nor unmounted for one.
    bool OfAnotherUser = false;
};

using TMountTable = QList<TMountEntry>;

// Undoes the octal escapes of mountinfo fields ("\040" for a blank, "\134" for a backslash...).
QByteArray DecodeMountInfoField(const QByteArray& Field);

// One well-formed line of a mountinfo text, its fields decoded.
struct TMountInfoRecord {
    // Unique among the mounts of the namespace while the mount exists.
    QByteArray Id;
    QString MountPoint;
    QString MountOptions;
    QString Type;
    QString Source;
    QString SuperOptions;
};
QList<TMountInfoRecord> ParseMountInfoRecords(const QByteArray& Text);

// Whether the mount of Record is not the mount of the user User (a user id). A FUSE mount is the
// user's when its "user_id=" option names the user; a network file system of the kernel (cifs,
// nfs, davfs) when the folder that holds its mount point is the user's, since the folder it covers
// cannot be looked at while it is mounted. Other local file systems (disks, also those mounted
// through FUSE, memory) are nobody's in particular and count as no other user's.
bool IsMountOfAnotherUser(const TMountInfoRecord& Record, uint User);

// Whether a folder of the GVfs bridge lies outside the bridge of the user User: in the user's own
// runtime folder. '' (a GVfs mount with no folder) comes from the user's own session and is the
// user's.
bool IsGvfsFolderOfAnotherUser(const QString& Path, uint User);

// Every entry of a mountinfo text in table order, local ones flagged mfLocal, those that are not
// User's (this process's user when not given) flagged OfAnotherUser. Lines that are not well formed
// are left out.
TMountTable ParseMountInfo(const QByteArray& Text, uint User);
TMountTable ParseMountInfo(const QByteArray& Text);

// The entry for one GVfs mount, from its root location and the folder that shows it (the
// location itself stands in for a missing folder). An empty FromName: not a network mount.
TMountEntry GvfsMountEntry(const QString& RootURI, const QString& Path);

// The network mounts of the system now: the kernel's network mounts, then the GVfs mounts.
TMountTable ReadMountTable();

// Replaces where ReadMountTable reads from (tests and benchmarks); an empty function puts the
// system back.
void SetMountTableSource(std::function<TMountTable()> Source);

// Unmounts a kernel, FUSE or GVfs mount without force. Returns 0, or the errno value that tells
// why not (EINVAL for a folder that is no mount point, ENOENT for a missing one, ETIMEDOUT when a
// GVfs mount's server did not let it go in time, ECANCELED when the wait was stopped). The wait
// lets the application's events run (RunWhileWaiting).
int UnmountFileSystem(const QString& MountPoint);

// The same with force, for a mount whose server is gone: GVfs unmounts it although it cannot
// reach the server, a FUSE mount of the user is detached lazily (fusermount3 -uz: it goes from the
// folder at once and ends once nothing uses it), a kernel mount is detached (MNT_DETACH, root only).
int ForceUnmountFileSystem(const QString& MountPoint);
