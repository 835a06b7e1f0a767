#include "configfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const passwd* Entry = getpwuid(Owner);
    const QString Name = Entry && Entry->pw_name ? QString::fromLocal8Bit(Entry->pw_name) : QString();
    return QStringLiteral("belongs to another user (%1uid %2)")
        .arg(Name.isEmpty() ? QString() : Name + QStringLiteral(", "))
        .arg(Owner);
}

// Why a regular file of this description may not be trusted; empty when it may.
QString Distrust(const struct stat& Info) {
    if (Info.st_uid != geteuid())
        return OtherOwner(Info.st_uid);
    if (Info.st_mode & S_IWOTH)
        return QStringLiteral("may be written by every user");
    return QString();
}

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

// The first folder of Folder and the folders above it that every user may change (write to,
// without the sticky bit that keeps them from removing or renaming other users' files); empty
// when there is none. A folder that does not exist yet counts as the one it would be made in.
QString OpenToEveryone(const QString& Folder) {
    QString Current = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    char Resolved[PATH_MAX];
    while (!Current.isEmpty()) {
        if (realpath(QFile::encodeName(Current).constData(), Resolved)) {
            Current = QFile::decodeName(Resolved);
            break;
        }
        if (Current == QLatin1String("/"))
            return QString();
        Current = QFileInfo(Current).path();
    }
    for (;;) {
        struct stat Info {};
        if (stat(QFile::encodeName(Current).constData(), &Info) == 0 && (Info.st_mode & S_IWOTH) &&
            !(Info.st_mode & S_ISVTX))
            return Current;
        if (Current == QLatin1String("/") || Current.isEmpty())
            return QString();
        Current = QFileInfo(Current).path();
    }
}

QString FolderReason(const QString& File) {
    const QString Open = OpenToEveryone(QFileInfo(File).path());
    return Open.isEmpty() ? QString()
                          : QStringLiteral("is in the folder %1, which every user may change").arg(Open);
}

TConfigFile Refused(const QString& FileName, const QString& Reason) {
    return TConfigFile{TConfigFile::Refused, FileName, Reason};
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
            return Refused(FileName, QStringLiteral("cannot be examined (%1)").arg(ErrorText(Error)));
        const QString Folder = FolderReason(FileName);
        return Folder.isEmpty() ? TConfigFile{TConfigFile::Missing, FileName, QString()}
                                : Refused(FileName, Folder);
    }

    QString Path = FileName;
    QString LinkTo;
    if (S_ISLNK(Info.st_mode)) {
        if (Links == TLinkRule::Refuse)
            return Refused(FileName, KindOf(Info.st_mode));
        const QString Target = QFileInfo(FileName).symLinkTarget();
        LinkTo = QStringLiteral("is a symbolic link to %1, which ").arg(Target.isEmpty() ? FileName : Target);
        char Resolved[PATH_MAX];
        if (!realpath(Name.constData(), Resolved)) {
            const int Error = errno;
            return Refused(FileName,
                           LinkTo + (Error == ENOENT
                                         ? QStringLiteral("does not exist")
                                         : QStringLiteral("cannot be followed (%1)").arg(ErrorText(Error))));
        }
        Path = QFile::decodeName(Resolved);
        // The link itself can be swapped by whoever may change its folder.
        const QString LinkFolder = FolderReason(FileName);
        if (!LinkFolder.isEmpty())
            return Refused(FileName, LinkFolder);
        if (lstat(Resolved, &Info) != 0)
            return Refused(FileName,
                           LinkTo + QStringLiteral("cannot be examined (%1)").arg(ErrorText(errno)));
    }
    if (!S_ISREG(Info.st_mode))
        return Refused(FileName, LinkTo + KindOf(Info.st_mode));
    const QString Reason = Distrust(Info);
    if (!Reason.isEmpty())
        return Refused(FileName, LinkTo + Reason);
    const QString Folder = FolderReason(Path);
    if (!Folder.isEmpty())
        return Refused(FileName, LinkTo.isEmpty() ? Folder : LinkTo + Folder);
    return TConfigFile{TConfigFile::Usable, Path, QString()};
}
