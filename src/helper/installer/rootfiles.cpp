/*
 * Writes files into a tree as root without following a symbolic link or trusting a folder someone
 * else could change. TRootTree keeps one descriptor for the top and one for each folder it
 * reached, opening each level with openat relative to its parent and checking it before going
 * deeper. TInstallTransaction uses such a tree in a fixed order: Prepare writes hidden temporary
 * files beside their final names, Commit keeps each replaced file under a second name and renames
 * the new one over it, then Finish drops the kept files or RollBack restores them. Open must
 * succeed first.
 */
#include "rootfiles.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns false so callers can fail in one statement; ErrorText may be null, as when ReadFile
// looks up a folder.
bool Fail(QString* ErrorText, const QString& Text) {
    if (ErrorText)
        *ErrorText = Text;
    return false;
}

QString ErrnoText(int Error) {
    return QString::fromLocal8Bit(std::strerror(Error));
}

// A folder that someone other than root could change would let them rename their own file over
// what root puts there.
bool SafeFolder(int Fd, const QString& Shown, QString* ErrorText) {
    // fstat on the descriptor judges the folder actually opened, not a name that could point
    // elsewhere by now.
    struct stat S;
    if (::fstat(Fd, &S) != 0)
        return Fail(ErrorText,
                    QStringLiteral("Cannot examine ") + Shown + QStringLiteral(": ") + ErrnoText(errno));
    if (!S_ISDIR(S.st_mode))
        return Fail(ErrorText, Shown + QStringLiteral(" is not a folder"));
    if (S.st_uid != 0)
        return Fail(ErrorText, QStringLiteral("Refusing to install: the folder ") + Shown +
                                   QStringLiteral(" does not belong to root"));
    // Only the group and other write bits count: 0755 passes, while 0775, or 1777 as on a shared
    // temporary folder, is refused.
    if (S.st_mode & (S_IWGRP | S_IWOTH))
        return Fail(ErrorText, QStringLiteral("Refusing to install: the folder ") + Shown +
                                   QStringLiteral(" can be changed by other users than root"));
    return true;
}

// A 64-bit random number in base 36; a clash with an existing name makes the O_EXCL open in
// Prepare fail rather than reuse it.
QByteArray RandomSuffix() {
    return QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

QByteArray FileName(const QString& Path) {
    return QFile::encodeName(Path.section(QLatin1Char('/'), -1));
}

QString FolderOf(const QString& Path) {
    const QString Folder = Path.section(QLatin1Char('/'), 0, -2);
    return Folder.isEmpty() ? QStringLiteral("/") : Folder;
}

} // namespace

TRootTree::~TRootTree() {
    for (const int Fd : std::as_const(FFolders))
        ::close(Fd);
    if (FTop >= 0)
        ::close(FTop);
}

bool TRootTree::Open(const QString& Root, QString* ErrorText) {
    // FRoot only prefixes messages: for "/" it is empty, so "/usr" is shown as "/usr", and for
    // "/srv/image" as "/srv/image/usr".
    FRoot = Root == QLatin1String("/") ? QString() : Root;
    FTop = ::open(QFile::encodeName(Root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FTop < 0)
        return Fail(ErrorText,
                    QStringLiteral("Cannot open ") + Root + QStringLiteral(": ") + ErrnoText(errno));
    return SafeFolder(FTop, Root, ErrorText);
}

QString TRootTree::Shown(const QString& Path) const {
    return FRoot + Path;
}

// Paths are keyed as "/usr/bin", the same form SoFar builds, so a cached folder or any cached
// ancestor is reused; "/" has no parts and yields the top.
int TRootTree::Folder(const QString& Path, bool Make, QString* ErrorText) {
    if (FFolders.contains(Path))
        return FFolders.value(Path);
    int Parent = FTop;
    QString SoFar;
    for (const QString& Part : Path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        SoFar += QLatin1Char('/') + Part;
        if (FFolders.contains(SoFar)) {
            Parent = FFolders.value(SoFar);
            continue;
        }
        // Only parts not yet cached are checked here; "." or ".." would open a folder other than
        // the one SoFar names.
        if (Part == QLatin1String("..") || Part == QLatin1String(".")) {
            Fail(ErrorText, QStringLiteral("Refusing the path ") + Path);
            return -1;
        }
        const QByteArray Name = QFile::encodeName(Part);
        // O_NOFOLLOW makes the open fail on a symbolic link at this level; the failure branch
        // below tells that case apart.
        int Fd = ::openat(Parent, Name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder is made and then opened again; EEXIST means something appeared
        // meanwhile, and the second open applies the same checks to it.
        if (Fd < 0 && errno == ENOENT && Make) {
            const bool Made = ::mkdirat(Parent, Name.constData(), 0755) == 0;
            if (Made)
                FMade.append({Parent, Name});
            else if (errno != EEXIST) {
                Fail(ErrorText, QStringLiteral("Cannot create the folder ") + Shown(SoFar) +
                                    QStringLiteral(": ") + ErrnoText(errno));
                return -1;
            }
            Fd = ::openat(Parent, Name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Whatever the umask of whoever started us said.
            if (Fd >= 0 && Made)
                ::fchmod(Fd, 0755);
        }
        if (Fd < 0) {
            struct stat S;
            const int Error = errno;
            if (::fstatat(Parent, Name.constData(), &S, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(S.st_mode))
                Fail(ErrorText, QStringLiteral("Refusing to install: ") + Shown(SoFar) +
                                    QStringLiteral(" is a symbolic link"));
            else
                Fail(ErrorText, QStringLiteral("Cannot open the folder ") + Shown(SoFar) +
                                    QStringLiteral(": ") + ErrnoText(Error));
            return -1;
        }
        // Inserted before the check so the destructor closes the descriptor even when the folder
        // is refused.
        FFolders.insert(SoFar, Fd);
        if (!SafeFolder(Fd, Shown(SoFar), ErrorText))
            return -1;
        Parent = Fd;
    }
    return Parent;
}

void TRootTree::RemoveMadeFolders() {
    // Newest first, so a child goes before its parent; unlinkat with AT_REMOVEDIR leaves a folder
    // that is not empty, and errors are ignored.
    for (qsizetype I = FMade.size() - 1; I >= 0; --I)
        ::unlinkat(FMade[I].first, FMade[I].second.constData(), AT_REMOVEDIR);
    FMade.clear();
}

bool TRootTree::ReadFile(const QString& Path, qint64 Limit, QByteArray* Content) {
    // No making and no message: a missing folder, like any other failure, just gives false.
    const int Dir = Folder(FolderOf(Path), false, nullptr);
    if (Dir < 0)
        return false;
    // O_NOFOLLOW refuses a symbolic link as the last part and O_NONBLOCK keeps a named pipe from
    // blocking the open; ReadPlainFile then refuses anything not plain.
    const int Fd = ::openat(Dir, FileName(Path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const bool Read = ReadPlainFile(Fd, Limit, Content) == TReadResult::Read;
    ::close(Fd);
    return Read;
}

int TRootTree::PlaceFor(const QString& Path, bool* HadFile, QString* ErrorText) {
    const int Dir = Folder(FolderOf(Path), true, ErrorText);
    if (Dir < 0)
        return -1;
    struct stat S;
    // The last part is examined without following it; ENOENT is accepted since a new file may go
    // there, and HadFile is then left untouched.
    if (::fstatat(Dir, FileName(Path).constData(), &S, AT_SYMLINK_NOFOLLOW) != 0) {
        const int Error = errno;
        if (Error != ENOENT) {
            Fail(ErrorText,
                 QStringLiteral("Cannot examine ") + Shown(Path) + QStringLiteral(": ") + ErrnoText(Error));
            return -1;
        }
    } else if (S_ISLNK(S.st_mode)) {
        Fail(ErrorText,
             QStringLiteral("Refusing to install: ") + Shown(Path) + QStringLiteral(" is a symbolic link"));
        return -1;
    } else if (!S_ISREG(S.st_mode)) {
        Fail(ErrorText,
             QStringLiteral("Refusing to install: ") + Shown(Path) + QStringLiteral(" is not a plain file"));
        return -1;
    } else if (HadFile) {
        *HadFile = true;
    }
    return Dir;
}

int TRootTree::OpenForAppend(const QString& Path, mode_t Mode, QString* ErrorText) {
    const int Dir = Folder(FolderOf(Path), true, ErrorText);
    if (Dir < 0)
        return -1;
    // O_NOCTTY keeps a terminal from becoming ours and O_NONBLOCK keeps a named pipe from
    // blocking; Mode applies only when the file is created, and fstat below checks what was really
    // opened.
    const int Fd =
        ::openat(Dir, FileName(Path).constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, Mode);
    struct stat S;
    if (Fd < 0 || ::fstat(Fd, &S) != 0 || !S_ISREG(S.st_mode)) {
        const int Error = errno;
        if (Fd >= 0)
            ::close(Fd);
        Fail(ErrorText, QStringLiteral("Refusing to write ") + Shown(Path) + QStringLiteral(": ") +
                            (Error == ELOOP ? QStringLiteral("it is a symbolic link") : ErrnoText(Error)));
        return -1;
    }
    // A second name may be any file of that file system (another user's, or one root keeps
    // elsewhere): root would append the helper's output to it.
    if (S.st_nlink != 1) {
        ::close(Fd);
        Fail(ErrorText, QStringLiteral("Refusing to write ") + Shown(Path) +
                            QStringLiteral(": it has more than one name (a hard link)"));
        return -1;
    }
    return Fd;
}

TReadResult ReadPlainFile(int Fd, qint64 Limit, QByteArray* Content) {
    struct stat S;
    if (::fstat(Fd, &S) != 0)
        return TReadResult::Failed;
    if (!S_ISREG(S.st_mode))
        return TReadResult::NotPlain;
    if (S.st_size > Limit)
        return TReadResult::TooLarge;
    // The extra byte lets a read reach end of file without a resize. With Limit 100 and a 10-byte
    // file grown to 200, 11 bytes fill the buffer, it grows to min(101, 4118) = 101, that fills
    // too, and 101 > 100 gives TooLarge.
    QByteArray Result(qsizetype(S.st_size) + 1, Qt::Uninitialized);
    qsizetype Got = 0;
    for (;;) {
        // One byte more than the limit tells a file that grew past it.
        if (Got == Result.size()) {
            if (Got > Limit)
                return TReadResult::TooLarge;
            Result.resize(qsizetype(std::min<qint64>(Limit + 1, qint64(Got) * 2 + 4096)));
        }
        const ssize_t N = ::read(Fd, Result.data() + Got, size_t(Result.size() - Got));
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            return TReadResult::Failed;
        if (N == 0)
            break;
        Got += N;
    }
    if (Got > Limit)
        return TReadResult::TooLarge;
    Result.truncate(Got);
    *Content = Result;
    return TReadResult::Read;
}

TInstallTransaction::~TInstallTransaction() {
    if (!FDone)
        RollBack();
}

// Each file gets its folder from PlaceFor and a hidden name such as ".tool.new-" plus a suffix,
// created with O_EXCL and mode 0600 so only root reads it until fchmod sets File.Mode.
bool TInstallTransaction::Prepare(const QList<TPlannedFile>& Files, QString* ErrorText) {
    for (const TPlannedFile& File : Files) {
        TEntry Entry;
        Entry.Path = File.Path;
        Entry.Name = FileName(File.Path);
        Entry.Folder = FTree.PlaceFor(File.Path, &Entry.HadFile, ErrorText);
        if (Entry.Folder < 0)
            return false;
        Entry.Temporary = '.' + Entry.Name + ".new-" + RandomSuffix();
        const int Fd = ::openat(Entry.Folder, Entry.Temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd < 0)
            return Fail(ErrorText, QStringLiteral("Cannot write beside ") + FTree.Shown(File.Path) +
                                       QStringLiteral(": ") + ErrnoText(errno));
        // Recorded before writing, so a rollback removes the temporary file even when the write
        // fails.
        FEntries.append(Entry);
        qsizetype Written = 0;
        while (Written < File.Content.size()) {
            const ssize_t N =
                ::write(Fd, File.Content.constData() + Written, size_t(File.Content.size() - Written));
            if (N < 0 && errno == EINTR)
                continue;
            // A write of zero bytes ends the loop short, which the size check below reports.
            if (N <= 0)
                break;
            Written += N;
        }
        const int Error = errno;
        // fsync puts the content on disk before Commit makes it visible under the final name.
        const bool Ok = Written == File.Content.size() && ::fchmod(Fd, File.Mode) == 0 && ::fsync(Fd) == 0;
        ::close(Fd);
        if (!Ok)
            return Fail(ErrorText, QStringLiteral("Cannot write ") + FTree.Shown(File.Path) +
                                       QStringLiteral(": ") + ErrnoText(Error));
    }
    return true;
}

bool TInstallTransaction::Commit(QString* ErrorText) {
    for (TEntry& Entry : FEntries) {
        // The replaced file stays reachable under a second name until the installation stands.
        if (Entry.HadFile) {
            // The hard link keeps the old inode reachable; renameat then replaces the final name
            // in one step, so the name never stands empty.
            const QByteArray Kept = '.' + Entry.Name + ".old-" + RandomSuffix();
            if (::linkat(Entry.Folder, Entry.Name.constData(), Entry.Folder, Kept.constData(), 0) != 0) {
                const int Error = errno;
                RollBack();
                return Fail(ErrorText, QStringLiteral("Cannot keep the earlier ") + FTree.Shown(Entry.Path) +
                                           QStringLiteral(": ") + ErrnoText(Error));
            }
            // Kept is set only once the link exists, so RollBack never touches a name that was not
            // made.
            Entry.Kept = Kept;
        }
        if (::renameat(Entry.Folder, Entry.Temporary.constData(), Entry.Folder, Entry.Name.constData()) !=
            0) {
            const int Error = errno;
            RollBack();
            return Fail(ErrorText, QStringLiteral("Cannot put ") + FTree.Shown(Entry.Path) +
                                       QStringLiteral(" in place: ") + ErrnoText(Error));
        }
        Entry.InPlace = true;
    }
    for (const TEntry& Entry : std::as_const(FEntries))
        ::fsync(Entry.Folder);
    return true;
}

void TInstallTransaction::Finish() {
    for (const TEntry& Entry : std::as_const(FEntries))
        if (!Entry.Kept.isEmpty())
            ::unlinkat(Entry.Folder, Entry.Kept.constData(), 0);
    FEntries.clear();
    FDone = true;
}

void TInstallTransaction::RollBack() {
    // Newest first. An entry not in place loses its temporary file; one in place gets its kept
    // file renamed back over the name or, when it replaced nothing, has the new file removed.
    for (qsizetype I = FEntries.size() - 1; I >= 0; --I) {
        const TEntry& Entry = FEntries[I];
        if (!Entry.InPlace)
            ::unlinkat(Entry.Folder, Entry.Temporary.constData(), 0);
        else if (!Entry.Kept.isEmpty())
            ::renameat(Entry.Folder, Entry.Kept.constData(), Entry.Folder, Entry.Name.constData());
        else
            ::unlinkat(Entry.Folder, Entry.Name.constData(), 0);
        // The link was made but the rename failed: the old file is still under its name, so only
        // the extra link goes.
        if (!Entry.InPlace && !Entry.Kept.isEmpty())
            ::unlinkat(Entry.Folder, Entry.Kept.constData(), 0);
    }
    for (const TEntry& Entry : std::as_const(FEntries))
        ::fsync(Entry.Folder);
    FEntries.clear();
    // Folders last, once the files in them are gone, so the empty ones can be removed.
    FTree.RemoveMadeFolders();
    FDone = true;
}

// Looks only at current entries, which Finish and RollBack clear, so it answers false after
// either.
bool TInstallTransaction::Replaced(const QString& Path) const {
    for (const TEntry& Entry : FEntries)
        if (Entry.Path == Path)
            return Entry.HadFile;
    return false;
}
