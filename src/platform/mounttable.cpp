// GIO first: its headers use a word that Qt defines as a macro.
#include "gvfsmounts.h"

#include "mounttable.h"

#include "backgroundwait.h"
#include "hostaddress.h"
#include "netfsmount.h"
#include "processrunner.h"
#include "systemfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<TMountTable()>& TableSource() {
    static std::function<TMountTable()> Source;
    return Source;
}

QString EncodedPath(const QString& Path) {
    return QString::fromLatin1(QUrl::toPercentEncoding(Path, "/:"));
}

// Value of Key in a comma-separated option list ("username=media,port=445"), '' when absent.
QString OptionValue(const QString& Options, const QString& Key) {
    const QString Prefix = Key + QLatin1Char('=');
    for (const QString& Option : Options.split(QLatin1Char(','))) {
        if (Option.startsWith(Prefix))
            return Option.mid(Prefix.size());
    }
    return QString();
}

uint32_t FlagsOf(const QString& MountOptions, const QString& SuperOptions) {
    uint32_t Flags = 0;
    const QStringList Options = MountOptions.split(QLatin1Char(',')) + SuperOptions.split(QLatin1Char(','));
    for (const QString& Option : Options) {
        if (Option == QLatin1String("ro"))
            Flags |= mfReadOnly;
        else if (Option == QLatin1String("sync"))
            Flags |= mfSynchronous;
        else if (Option == QLatin1String("noexec"))
            Flags |= mfNoExec;
        else if (Option == QLatin1String("nosuid"))
            Flags |= mfNoSuid;
        else if (Option == QLatin1String("nodev"))
            Flags |= mfNoDev;
    }
    return Flags;
}

bool IsNetworkType(const QString& Type, const QString& Source) {
    static const QStringList NetworkTypes = {
        QStringLiteral("cifs"),        QStringLiteral("smb3"),          QStringLiteral("smbfs"),
        QStringLiteral("nfs"),         QStringLiteral("nfs4"),          QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs"),  QStringLiteral("fuse.sshfs"),    QStringLiteral("sshfs"),
        QStringLiteral("fuse.rclone"), QStringLiteral("afpfs"),         QStringLiteral("fuse.afpfs"),
        QStringLiteral("ceph"),        QStringLiteral("glusterfs"),     QStringLiteral("fuse.glusterfs"),
        QStringLiteral("9p"),          QStringLiteral("fuse.curlftpfs")};
    if (NetworkTypes.contains(Type))
        return true;
    // davfs2 may show up as plain FUSE with its URL as the source.
    return Type == QLatin1String("fuse") &&
           (Source.startsWith(QLatin1String("http://")) || Source.startsWith(QLatin1String("https://")));
}

// A FUSE mount that any user may make. Those on a block device ("fuseblk", a disk that the system
// mounted through ntfs-3g) only root can make; they are disks of the machine like any other.
bool IsFuseType(const QString& Type) {
    return Type == QLatin1String("fuse") || Type.startsWith(QLatin1String("fuse."));
}

// davfs2 shows as its own type, or as plain FUSE with its URL as the source.
bool IsDavfs(const QString& Type, const QString& Source) {
    return Type == QLatin1String("davfs") || Type == QLatin1String("fuse.davfs") ||
           (Type == QLatin1String("fuse") && IsNetworkType(Type, Source));
}

// A folder (not a link to one) that belongs to User. What the system knows already is enough: a
// folder that lies on a network file system is not asked about at its server, which may not
// answer.
bool IsFolderOfUser(const QString& Path, uint User) {
    struct statx Info;
    return ::statx(AT_FDCWD, QFile::encodeName(Path).constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                   STATX_TYPE | STATX_UID, &Info) == 0 &&
           (Info.stx_mask & (STATX_TYPE | STATX_UID)) == (STATX_TYPE | STATX_UID) && S_ISDIR(Info.stx_mode) &&
           Info.stx_uid == User;
}

// "//server/share/dir" with the user and port from the options: "//user@server:port/share/dir".
QString SMBFromName(const QString& Source, const QString& SuperOptions) {
    QString Rest = Source;
    if (Rest.startsWith(QLatin1String("//")))
        Rest = Rest.mid(2);
    const qsizetype Slash = Rest.indexOf(QLatin1Char('/'));
    const QString Server = Slash < 0 ? Rest : Rest.left(Slash);
    const QString Path = Slash < 0 ? QStringLiteral("/") : Rest.mid(Slash);
    QString Result = QStringLiteral("//");
    const QString User = OptionValue(SuperOptions, QStringLiteral("username"));
    if (!User.isEmpty())
        Result += User + QLatin1Char('@');
    // mount.cifs takes an IPv6 literal bare; here a port may follow it.
    Result += HostForURL(Server);
    const QString Port = OptionValue(SuperOptions, QStringLiteral("port"));
    if (!Port.isEmpty() && Port != QLatin1String("445"))
        Result += QLatin1Char(':') + Port;
    return Result + EncodedPath(Path);
}

// "http(s)://server:port/path" as davfs2 shows it, with the path not encoded: the path is encoded.
QString WebDavFromName(const QString& Source) {
    const qsizetype Scheme = Source.indexOf(QLatin1String("://"));
    const qsizetype Slash = Scheme < 0 ? -1 : Source.indexOf(QLatin1Char('/'), Scheme + 3);
    if (Slash < 0)
        return Source;
    return Source.left(Slash) + EncodedPath(Source.mid(Slash));
}

// "host:/path" and "user@host:/path": the path after the first ":/" is encoded.
QString HostPathFromName(const QString& Source) {
    const qsizetype Colon = Source.indexOf(QLatin1String(":/"));
    if (Colon < 0)
        return Source;
    return Source.left(Colon + 1) + EncodedPath(Source.mid(Colon + 1));
}

TMountEntry KernelEntry(const QString& Source, const QString& MountPoint, const QString& Type,
                        const QString& MountOptions, const QString& SuperOptions) {
    TMountEntry Entry;
    Entry.MountPoint = MountPoint;
    Entry.Flags = FlagsOf(MountOptions, SuperOptions);
    Entry.FromName = Source;
    Entry.FSTypeName = Type;
    if (!IsNetworkType(Type, Source)) {
        Entry.Flags |= mfLocal;
        return Entry;
    }
    if (Type == QLatin1String("cifs") || Type == QLatin1String("smb3") || Type == QLatin1String("smbfs")) {
        Entry.FSTypeName = QStringLiteral("smbfs");
        Entry.FromName = SMBFromName(Source, SuperOptions);
    } else if (Type == QLatin1String("nfs") || Type == QLatin1String("nfs4")) {
        Entry.FSTypeName = QStringLiteral("nfs");
        Entry.FromName = HostPathFromName(Source);
    } else if (Type == QLatin1String("fuse.sshfs") || Type == QLatin1String("sshfs")) {
        Entry.FSTypeName = QStringLiteral("sshfs");
        Entry.FromName = HostPathFromName(Source);
    } else if (Type == QLatin1String("davfs") || Type == QLatin1String("fuse.davfs") ||
               Type == QLatin1String("fuse")) {
        Entry.FSTypeName = QStringLiteral("webdav");
        Entry.FromName = WebDavFromName(Source);
    } else if (Type == QLatin1String("afpfs") || Type == QLatin1String("fuse.afpfs")) {
        Entry.FSTypeName = QStringLiteral("afpfs");
    } else if (Type == QLatin1String("fuse.rclone") && Source.startsWith(QLatin1String("ftp://"))) {
        Entry.FSTypeName = QStringLiteral("ftp");
    }
    return Entry;
}

QString HostPart(const QUrl& Url) {
    QString Host = HostForURL(Url.host(QUrl::FullyEncoded));
    if (Url.port() >= 0)
        Host += QLatin1Char(':') + QString::number(Url.port());
    return Host;
}

int FuseUnmount(const QString& MountPoint, bool Lazily) {
    TProcessRequest Request;
    Request.Program = QStringLiteral("fusermount3");
    Request.Arguments = {Lazily ? QStringLiteral("-uz") : QStringLiteral("-u"), QStringLiteral("--"),
                         MountPoint};
    Request.TimeoutMs = 30000;
    Request.MergeErrorOutput = true;
    const TProcessResult Result = RunProcess(Request);
    if (Result.Succeeded())
        return 0;
    const QString Output = QString::fromUtf8(Result.Output);
    if (Output.contains(QLatin1String("busy"), Qt::CaseInsensitive))
        return EBUSY;
    if (Output.contains(QLatin1String("not found")) || Output.contains(QLatin1String("not mounted")))
        return EINVAL;
    if (Output.contains(QLatin1String("No such file")))
        return ENOENT;
    if (Output.contains(QLatin1String("Permission denied")) ||
        Output.contains(QLatin1String("not permitted")))
        return EPERM;
    return EIO;
}

int ErrnoOfGioError(const GError* Error) {
    if (Error->domain != G_IO_ERROR)
        return EIO;
    switch (Error->code) {
    case G_IO_ERROR_BUSY:
        return EBUSY;
    case G_IO_ERROR_PERMISSION_DENIED:
        return EPERM;
    case G_IO_ERROR_NOT_FOUND:
        return ENOENT;
    case G_IO_ERROR_NOT_MOUNTED:
        return EINVAL;
    case G_IO_ERROR_TIMED_OUT:
        return ETIMEDOUT;
    case G_IO_ERROR_CANCELLED:
        return ECANCELED;
    default:
        return EIO;
    }
}

// Calls Visit with each well-formed line's entry, as seen by the user User, and the kernel's own
// type name.
template <typename TVisit> void ForEachMountInfoLine(const QByteArray& Text, uint User, TVisit Visit) {
    for (const TMountInfoRecord& Record : ParseMountInfoRecords(Text)) {
        TMountEntry Entry = KernelEntry(Record.Source, Record.MountPoint, Record.Type, Record.MountOptions,
                                        Record.SuperOptions);
        Entry.OfAnotherUser = IsMountOfAnotherUser(Record, User);
        Visit(Entry, Record.Type);
    }
}

} // namespace

QByteArray DecodeMountInfoField(const QByteArray& Field) {
    QByteArray Result;
    Result.reserve(Field.size());
    for (qsizetype I = 0; I < Field.size(); ++I) {
        const char C = Field[I];
        if (C == '\\' && I + 3 < Field.size()) {
            const char A = Field[I + 1];
            const char B = Field[I + 2];
            const char D = Field[I + 3];
            if (A >= '0' && A <= '3' && B >= '0' && B <= '7' && D >= '0' && D <= '7') {
                Result += char((A - '0') * 64 + (B - '0') * 8 + (D - '0'));
                I += 3;
                continue;
            }
        }
        Result += C;
    }
    return Result;
}

QList<TMountInfoRecord> ParseMountInfoRecords(const QByteArray& Text) {
    QList<TMountInfoRecord> Records;
    qsizetype LineStart = 0;
    while (LineStart < Text.size()) {
        qsizetype LineEnd = Text.indexOf('\n', LineStart);
        if (LineEnd < 0)
            LineEnd = Text.size();
        const QList<QByteArray> Fields = Text.mid(LineStart, LineEnd - LineStart).split(' ');
        LineStart = LineEnd + 1;
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type,
        // source, super options.
        const qsizetype Separator = Fields.indexOf(QByteArray("-"), 6);
        if (Separator < 0 || Separator + 2 >= Fields.size())
            continue;
        TMountInfoRecord Record;
        Record.Id = Fields[0];
        Record.MountPoint = QString::fromUtf8(DecodeMountInfoField(Fields[4]));
        Record.MountOptions = QString::fromUtf8(Fields[5]);
        Record.Type = QString::fromUtf8(DecodeMountInfoField(Fields[Separator + 1]));
        Record.Source = QString::fromUtf8(DecodeMountInfoField(Fields[Separator + 2]));
        if (Separator + 3 < Fields.size())
            Record.SuperOptions = QString::fromUtf8(DecodeMountInfoField(Fields[Separator + 3]));
        Records.append(Record);
    }
    return Records;
}

bool IsMountOfAnotherUser(const TMountInfoRecord& Record, uint User) {
    const bool Fuse = IsFuseType(Record.Type);
    if (Fuse) {
        // Anyone may make a FUSE mount and call its source what they like; the kernel records who.
        bool Ok = false;
        const uint Owner = OptionValue(Record.SuperOptions, QStringLiteral("user_id")).toUInt(&Ok);
        if (!Ok || Owner != User)
            return true;
    }
    if (!IsNetworkType(Record.Type, Record.Source) || (Fuse && !IsDavfs(Record.Type, Record.Source)))
        return false;
    const qsizetype Slash = Record.MountPoint.lastIndexOf(QLatin1Char('/'));
    if (Slash < 0)
        return true;
    return !IsFolderOfUser(Slash == 0 ? QStringLiteral("/") : Record.MountPoint.left(Slash), User);
}

bool IsGvfsFolderOfAnotherUser(const QString& Path, uint User) {
    if (Path.isEmpty())
        return false;
    const QString Bridge = QDir::cleanPath(NetFSMountFolder());
    if (!QDir::cleanPath(Path).startsWith(Bridge + QLatin1Char('/')))
        return true;
    // The bridge folder itself is a FUSE mount that may not answer; the runtime folder holding it
    // is a plain folder.
    return !IsFolderOfUser(QFileInfo(Bridge).path(), User);
}

TMountTable ParseMountInfo(const QByteArray& Text, uint User) {
    TMountTable Table;
    ForEachMountInfoLine(Text, User,
                         [&Table](const TMountEntry& Entry, const QString&) { Table.append(Entry); });
    return Table;
}

TMountTable ParseMountInfo(const QByteArray& Text) {
    return ParseMountInfo(Text, ::getuid());
}

TMountEntry GvfsMountEntry(const QString& RootURI, const QString& Path) {
    TMountEntry Entry;
    Entry.MountPoint = Path.isEmpty() ? RootURI : Path;
    Entry.Flags = mfNoSuid | mfNoDev;
    const QUrl Url(RootURI);
    const QString Scheme = Url.scheme();
    QString User = Url.userName();
    // SMB locations carry "domain;user".
    const qsizetype Semicolon = User.indexOf(QLatin1Char(';'));
    if (Semicolon >= 0)
        User = User.mid(Semicolon + 1);
    const QString UserPart = User.isEmpty() ? QString() : User + QLatin1Char('@');
    QString UrlPath = Url.path(QUrl::FullyEncoded);
    if (UrlPath.isEmpty())
        UrlPath = QStringLiteral("/");
    if (Scheme == QLatin1String("smb") || Scheme == QLatin1String("afp")) {
        Entry.FromName = QStringLiteral("//") + UserPart + HostPart(Url) + UrlPath;
        Entry.FSTypeName = Scheme == QLatin1String("smb") ? QStringLiteral("smbfs") : QStringLiteral("afpfs");
    } else if (Scheme == QLatin1String("ftp") || Scheme == QLatin1String("ftps")) {
        Entry.FromName = QStringLiteral("ftp://") + UserPart + HostPart(Url) + UrlPath;
        Entry.FSTypeName = QStringLiteral("ftp");
    } else if (Scheme == QLatin1String("dav") || Scheme == QLatin1String("davs")) {
        Entry.FromName =
            (Scheme == QLatin1String("dav") ? QStringLiteral("http://") : QStringLiteral("https://")) +
            UserPart + HostPart(Url) + UrlPath;
        Entry.FSTypeName = QStringLiteral("webdav");
    } else if (Scheme == QLatin1String("nfs")) {
        Entry.FromName = HostForURL(Url.host(QUrl::FullyEncoded)) + QLatin1Char(':') + UrlPath;
        Entry.FSTypeName = QStringLiteral("nfs");
    } else if (Scheme == QLatin1String("sftp")) {
        Entry.FromName = UserPart + HostForURL(Url.host(QUrl::FullyEncoded)) + QLatin1Char(':') + UrlPath;
        Entry.FSTypeName = QStringLiteral("sftp");
    }
    return Entry;
}

TMountTable ReadMountTable() {
    if (TableSource())
        return TableSource()();
    TMountTable Table;
    for (const TMountEntry& Entry : ParseMountInfo(ReadSystemFile("/proc/self/mountinfo")))
        if (!(Entry.Flags & mfLocal))
            Table.append(Entry);
    const auto GvfsEntry = [](const std::string& URI, const std::string& Path) {
        TMountEntry Entry = GvfsMountEntry(QString::fromStdString(URI), QString::fromStdString(Path));
        Entry.OfAnotherUser = IsGvfsFolderOfAnotherUser(QString::fromStdString(Path), ::getuid());
        return Entry;
    };
    for (const TGvfsMount& Mount : ListGvfsMounts()) {
        const TMountEntry Entry = GvfsEntry(Mount.RootURI, Mount.Path);
        if (Entry.FromName.isEmpty())
            continue;
        Table.append(Entry);
        // A share mounted with a path shows as that path of the server's one mount.
        for (const TGvfsLocation& Inner : Mount.Inner)
            Table.append(GvfsEntry(Inner.URI, Inner.Path));
    }
    return Table;
}

void SetMountTableSource(std::function<TMountTable()> Source) {
    TableSource() = std::move(Source);
}

namespace {

// The wait for a GVfs unmount: a server that stopped answering holds its backend for about 20
// seconds per request before the backend gives up.
constexpr int GvfsUnmountTimeoutMs = 30000;

int UnmountHere(const QString& MountPoint, bool Force) {
    bool IsKernelMount = false;
    bool IsFuseMount = false;
    bool OfAnotherUser = false;
    ForEachMountInfoLine(ReadSystemFile("/proc/self/mountinfo"), ::getuid(),
                         [&](const TMountEntry& Entry, const QString& KernelType) {
                             // The last entry for a folder is the one on top.
                             if (Entry.MountPoint == MountPoint) {
                                 IsKernelMount = true;
                                 IsFuseMount = KernelType.startsWith(QLatin1String("fuse"));
                                 OfAnotherUser = Entry.OfAnotherUser;
                             }
                         });
    // Root could take it away, but it is not this user's to take.
    if (OfAnotherUser)
        return EPERM;
    if (!IsKernelMount && !MountPoint.isEmpty()) {
        bool Found = false;
        GError* Error = nullptr;
        UnmountGvfsMount(MountPoint.toStdString(), GvfsUnmountTimeoutMs, Found, &Error,
                         Force ? G_MOUNT_UNMOUNT_FORCE : G_MOUNT_UNMOUNT_NONE);
        if (Found) {
            const int Result = Error ? ErrnoOfGioError(Error) : 0;
            g_clear_error(&Error);
            return Result;
        }
    }
    // Only root may unmount a FUSE mount directly; its owner goes through fusermount3.
    if (IsFuseMount && ::geteuid() != 0)
        return FuseUnmount(MountPoint, Force);
    // For anyone else the kernel answers "not permitted" before it looks whether the folder is a
    // mount point at all; a folder that is none is an invalid argument, a missing one is missing.
    if (!IsKernelMount && ::geteuid() != 0) {
        struct stat Info;
        if (::lstat(MountPoint.toLocal8Bit().constData(), &Info) != 0)
            return errno;
        return EINVAL;
    }
    if (::umount2(MountPoint.toLocal8Bit().constData(), Force ? MNT_DETACH : 0) == 0)
        return 0;
    return errno;
}

} // namespace

int UnmountFileSystem(const QString& MountPoint) {
    // A kernel unmount of a server that is gone may block in the kernel too.
    int Result = EIO;
    RunWhileWaiting([&] { Result = UnmountHere(MountPoint, false); });
    return Result;
}

int ForceUnmountFileSystem(const QString& MountPoint) {
    int Result = EIO;
    RunWhileWaiting([&] { Result = UnmountHere(MountPoint, true); });
    return Result;
}
