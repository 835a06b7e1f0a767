#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Settings files decide what the program runs: a share's script after a mount, the options that
// reach sshfs. Whoever can write such a file can run programs as the user, so it is read the way
// ssh reads its own configuration: only a regular file of this user (or of root) that neither its
// group nor other users may write, in folders of this user or of root that neither their group nor
// other users may change. And it is read without blocking and within a bound, so that a named pipe
// or a device in its place cannot hold the program or fill the memory.

// The largest settings file read. A share takes under a kilobyte in the preference file, so this
// holds more than 30 000 shares, far beyond any list a menu can show; and parsing this much stays
// within a few hundred megabytes, where /dev/zero or a huge sparse file would take all there is.
constexpr qint64 MaxSettingsFileSize = 32 * 1024 * 1024;

// A file read whole, and what it was when it was read.
struct TFileRead {
    enum TResult {
        Read,
        Missing,
        // A symbolic link where none is followed, a folder, a named pipe, a device, a socket.
        NotRegular,
        // Another user's file, or one that its group or other users may write.
        Untrusted,
        TooLarge,
        Failed,
    };
    TResult Result = Failed;
    QByteArray Data;
    // Why it was not read, as a clause after "it": "is a named pipe". It names no file.
    QString Reason;
    qint64 Size = 0;
    QDateTime Modified;
    bool Ok() const { return Result == Read; }
};

struct TReadRules {
    // A symbolic link as the file's own name is refused rather than followed.
    bool NoLinks = true;
    // Only a file of this user (or of root) that neither its group nor other users may write.
    bool OwnFile = false;
    // A file that has more than one name (a hard link) is refused: its other name may be a
    // private file of the user's that does not belong where this name is.
    bool SingleName = false;
};

// Reads FileName whole: opened without blocking, checked on the open descriptor (a regular file,
// and what Rules ask), and read from that descriptor only, no more than Limit bytes.
TFileRead ReadRegularFile(const QString& FileName, qint64 Limit, TReadRules Rules);

enum class TLinkRule {
    // A symbolic link at the name is refused, and so is a file with more than one name.
    Refuse,
    // A symbolic link is followed to a regular file of this user, and refused otherwise.
    FollowToOwnFile,
};

// What a settings file's name stands for, before it is read or written.
struct TConfigFile {
    enum TState {
        Missing,
        Usable,
        // Neither read nor written; Reason says why.
        Refused,
    };
    TState State = Missing;
    // The file to read and write: the name itself, or the file that a followed link names.
    QString Path;
    // A clause after "it": "is a symbolic link", "belongs to another user (uid 1001)".
    QString Reason;
    // The same without the names of other files or folders, for a notification.
    QString Brief;
    // The rule the name was checked under; reading it again keeps to the same rule.
    TLinkRule Links = TLinkRule::Refuse;
};

// Checks FileName as a settings file: a missing file in a folder that others may change is refused
// as well, since whatever is written there could be swapped for someone else's.
TConfigFile CheckConfigFile(const QString& FileName, TLinkRule Links);

// The rules for reading again a file that CheckConfigFile found usable.
TReadRules ReadRulesFor(const TConfigFile& Checked);
