#include "configfile.h"

#include "standardfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QString ErrorText(int Error) {
    return QString::fromLocal8Bit(strerror(Error));
}

// What a file that is not a regular one is, as a clause after "it".
QString KindOf(mode_t Mode) {
    if (S_ISLNK(Mode))
        return QStringLiteral("is a symbolic link");
    if (S_ISDIR(Mode))
        return QStringLiteral("is a folder");
    if (S_ISFIFO(Mode))
        return QStringLiteral("is a named pipe");
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return QStringLiteral("is a device");
    if (S_ISSOCK(Mode))
        return QStringLiteral("is a socket");
    return QStringLiteral("is not a regular file");
}

QString OtherOwner(uid_t Owner) {
    const QString Name = AccountNameOf(Owner);
    return QStringLiteral("belongs to another user (%1uid %2)")
        .arg(Name.isEmpty() ? QString() : Name + QStringLiteral(", "))
        .arg(Owner);
}

// Files and folders of root are trusted as the user's own, as ssh does: root can change anything.
bool TrustedOwner(uid_t Owner) {
    return Owner == geteuid() || Owner == 0;
}

// Why a regular file of this description may not be trusted; empty when it may. A file that its
// group may write is refused like one that every user may write: the group may hold other users.
QString Distrust(const struct stat& Info) {
    if (!TrustedOwner(Info.st_uid))
        return OtherOwner(Info.st_uid);
    if (Info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("may be written by other users");
    return QString();
}

const QString MoreThanOneName = QStringLiteral("has more than one name (a hard link)");

QDateTime ModificationTime(const struct stat& Info) {
    return QDateTime::fromMSecsSinceEpoch(qint64(Info.st_mtim.tv_sec) * 1000 +
                                          Info.st_mtim.tv_nsec / 1000000);
}

TFileRead Refusal(TFileRead::TResult Result, const QString& Reason) {
    TFileRead Read;
    Read.Result = Result;
    Read.Reason = Reason;
    return Read;
}

// A folder whose owner or others can swap what it holds, and why, as a clause after "which".
struct TOpenFolder {
    QString Folder;
    QString Why;
};

// The first folder of Folder and the folders above it that someone else than the user may change:
// one of another user (root's are the user's own), or one that its group or every user may write
// to without the sticky bit (which keeps them from removing or renaming other users' files). A
// folder that does not exist yet counts as the one it would be made in.
std::optional<TOpenFolder> OpenToOthers(const QString& Folder) {
    QString Current = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    char Resolved[PATH_MAX];
    while (!Current.isEmpty()) {
        if (realpath(QFile::encodeName(Current).constData(), Resolved)) {
            Current = QFile::decodeName(Resolved);
            break;
        }
        if (Current == QLatin1String("/"))
            return std::nullopt;
        Current = QFileInfo(Current).path();
    }
    for (;;) {
        struct stat Info {};
        if (stat(QFile::encodeName(Current).constData(), &Info) == 0) {
            if (!TrustedOwner(Info.st_uid))
                return TOpenFolder{Current, OtherOwner(Info.st_uid)};
            if ((Info.st_mode & (S_IWGRP | S_IWOTH)) && !(Info.st_mode & S_ISVTX))
                return TOpenFolder{Current, QStringLiteral("other users may change")};
        }
        if (Current == QLatin1String("/") || Current.isEmpty())
            return std::nullopt;
        Current = QFileInfo(Current).path();
    }
}

// Why File may not be used for its folders, with the folder named and without; empty when it may.
std::pair<QString, QString> FolderReason(const QString& File) {
    const std::optional<TOpenFolder> Open = OpenToOthers(QFileInfo(File).path());
    if (!Open)
        return {};
    return {QStringLiteral("is in the folder %1, which %2").arg(Open->Folder, Open->Why),
            QStringLiteral("is in a folder that %1").arg(Open->Why)};
}

TConfigFile Refused(const QString& FileName, TLinkRule Links, const QString& Reason,
                    const QString& Brief = QString()) {
    return TConfigFile{TConfigFile::Refused, FileName, Reason, Brief.isEmpty() ? Reason : Brief, Links};
}

} // namespace

TFileRead ReadRegularFile(const QString& FileName, qint64 Limit, TReadRules Rules) {
    const int Flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (Rules.NoLinks ? O_NOFOLLOW : 0);
    int Fd;
    do
        Fd = open(QFile::encodeName(FileName).constData(), Flags);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        const int Error = errno;
        if (Error == ENOENT)
            return Refusal(TFileRead::Missing, QStringLiteral("does not exist"));
        if (Error == ELOOP && Rules.NoLinks)
            return Refusal(TFileRead::NotRegular, KindOf(S_IFLNK));
        return Refusal(TFileRead::Failed, QStringLiteral("cannot be opened (%1)").arg(ErrorText(Error)));
    }
    struct FdCloser {
        int Fd;
        ~FdCloser() { close(Fd); }
    } Closer{Fd};

    struct stat Info {};
    if (fstat(Fd, &Info) != 0)
        return Refusal(TFileRead::Failed, QStringLiteral("cannot be examined (%1)").arg(ErrorText(errno)));
    if (!S_ISREG(Info.st_mode))
        return Refusal(TFileRead::NotRegular, KindOf(Info.st_mode));
    if (Rules.SingleName && Info.st_nlink > 1)
        return Refusal(TFileRead::NotRegular, MoreThanOneName);
    if (Rules.OwnFile) {
        const QString Reason = Distrust(Info);
        if (!Reason.isEmpty())
            return Refusal(TFileRead::Untrusted, Reason);
    }
    const QString Larger =
        QStringLiteral("is larger than %1 bytes, far more than any settings file holds").arg(Limit);
    if (Info.st_size > Limit)
        return Refusal(TFileRead::TooLarge, Larger);

    TFileRead Read;
    Read.Size = Info.st_size;
    Read.Modified = ModificationTime(Info);
    // The size is a hint only: the file may grow while it is read.
    Read.Data.resize(qsizetype(Info.st_size) + 1);
    qsizetype Filled = 0;
    for (;;) {
        if (Filled == Read.Data.size()) {
            if (Filled > Limit)
                return Refusal(TFileRead::TooLarge, Larger);
            Read.Data.resize(std::min<qsizetype>(Filled * 2 + 4096, qsizetype(Limit) + 1));
        }
        const ssize_t Count = read(Fd, Read.Data.data() + Filled, size_t(Read.Data.size() - Filled));
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count < 0)
            return Refusal(TFileRead::Failed, QStringLiteral("cannot be read (%1)").arg(ErrorText(errno)));
        if (Count == 0)
            break;
        Filled += Count;
    }
    if (Filled > Limit)
        return Refusal(TFileRead::TooLarge, Larger);
    Read.Data.resize(Filled);
    Read.Result = TFileRead::Read;
    return Read;
}

TConfigFile CheckConfigFile(const QString& FileName, TLinkRule Links) {
    const QByteArray Name = QFile::encodeName(FileName);
    struct stat Info {};
    if (lstat(Name.constData(), &Info) != 0) {
        const int Error = errno;
        if (Error != ENOENT)
            return Refused(FileName, Links, QStringLiteral("cannot be examined (%1)").arg(ErrorText(Error)));
        const auto [Folder, FolderBrief] = FolderReason(FileName);
        return Folder.isEmpty() ? TConfigFile{TConfigFile::Missing, FileName, QString(), QString(), Links}
                                : Refused(FileName, Links, Folder, FolderBrief);
    }

    QString Path = FileName;
    // What a followed link adds in front of the reason, with the target named and without.
    QString LinkTo;
    QString LinkToBrief;
    if (S_ISLNK(Info.st_mode)) {
        if (Links == TLinkRule::Refuse)
            return Refused(FileName, Links, KindOf(Info.st_mode));
        const QString Target = QFileInfo(FileName).symLinkTarget();
        LinkTo = QStringLiteral("is a symbolic link to %1, which ").arg(Target.isEmpty() ? FileName : Target);
        LinkToBrief = QStringLiteral("is a symbolic link to a file that ");
        char Resolved[PATH_MAX];
        if (!realpath(Name.constData(), Resolved)) {
            const int Error = errno;
            const QString Why = Error == ENOENT
                                    ? QStringLiteral("does not exist")
                                    : QStringLiteral("cannot be followed (%1)").arg(ErrorText(Error));
            return Refused(FileName, Links, LinkTo + Why, LinkToBrief + Why);
        }
        Path = QFile::decodeName(Resolved);
        // The link itself can be swapped by whoever may change its folder.
        const auto [LinkFolder, LinkFolderBrief] = FolderReason(FileName);
        if (!LinkFolder.isEmpty())
            return Refused(FileName, Links, LinkFolder, LinkFolderBrief);
        if (lstat(Resolved, &Info) != 0) {
            const QString Why = QStringLiteral("cannot be examined (%1)").arg(ErrorText(errno));
            return Refused(FileName, Links, LinkTo + Why, LinkToBrief + Why);
        }
    }
    if (!S_ISREG(Info.st_mode))
        return Refused(FileName, Links, LinkTo + KindOf(Info.st_mode), LinkToBrief + KindOf(Info.st_mode));
    // Where no link is followed, no second name is either: the other name may be a private file
    // of the user's that would be read as settings here and copied beside them.
    if (Links == TLinkRule::Refuse && Info.st_nlink > 1)
        return Refused(FileName, Links, MoreThanOneName);
    const QString Reason = Distrust(Info);
    if (!Reason.isEmpty())
        return Refused(FileName, Links, LinkTo + Reason, LinkToBrief + Reason);
    const auto [Folder, FolderBrief] = FolderReason(Path);
    if (!Folder.isEmpty())
        return Refused(FileName, Links, LinkTo + Folder, LinkToBrief + FolderBrief);
    return TConfigFile{TConfigFile::Usable, Path, QString(), QString(), Links};
}

TReadRules ReadRulesFor(const TConfigFile& Checked) {
    return TReadRules{true, true, Checked.Links == TLinkRule::Refuse};
}
