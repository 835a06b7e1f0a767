/*
 * Writes and keeps files so that a failed or interrupted write never leaves a target half written.
 * Data goes into a 0600 temporary file beside the target, is flushed, and is then renamed or
 * hard-linked into place, after which the folder is synced. WriteFileAtomically and
 * CopyFileAtomically replace a file, while KeepNewFile and KeepNewName never replace one and take
 * the first free numbered name instead. KeepBackupCopy copies a readable file and links an
 * unreadable one into its backup name. RemoveLeftoverTemporaryFiles deletes temporaries left by
 * interrupted writes, recognised by the same "." + name + ".XXXXXX" pattern, and the test hook
 * WriteFault can make any step fail.
 */
#include "atomicfile.h"

#include "configfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by SetAtomicWriteFaultForTesting and empty otherwise, in which case Faulted is always false.
TAtomicWriteFault WriteFault;

// True when the test hook asks Step to fail for FileName; the caller then reports an errno of its
// own choosing (EIO or ENOSPC), as if the system call had failed.
bool Faulted(TAtomicWriteStep Step, const QString& FileName) {
    return WriteFault && WriteFault(Step, FileName);
}

QString ErrnoText(const char* What, const QString& FileName, int Error) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(What), FileName, QString::fromLocal8Bit(strerror(Error)));
}

void SetError(QString* ErrorText, const QString& Text) {
    if (ErrorText)
        *ErrorText = Text;
}

// Makes the rename itself survive a crash of the machine.
void SyncFolder(const QString& Folder) {
    // O_DIRECTORY makes the open fail on anything but a folder; errors are ignored here because
    // the rename or link has already taken place.
    const int Fd = open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        fsync(Fd);
        close(Fd);
    }
}

} // namespace

void SetAtomicWriteFaultForTesting(TAtomicWriteFault Fault) {
    WriteFault = std::move(Fault);
}

// Creates Folder and its missing parents with mode 0700, recursing toward the root first. Example:
// for "/a/b/c" with only "/a" present, the call for "/a/b" calls for "/a" (already a folder,
// true), makes "/a/b", and then "/a/b/c" is made.
bool MakeFolders(const QString& Folder) {
    if (Folder.isEmpty())
        return false;
    const QString Absolute = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    if (QFileInfo(Absolute).isDir())
        return true;
    const int Slash = Absolute.lastIndexOf(QLatin1Char('/'));
    if (Slash > 0 && !MakeFolders(Absolute.left(Slash)))
        return false;
    // EEXIST is a success only when what exists is a folder, as when another process created it in
    // the meantime.
    if (mkdir(QFile::encodeName(Absolute).constData(), 0700) == 0 || errno == EEXIST)
        return QFileInfo(Absolute).isDir();
    return false;
}

namespace {

// Writes Data into a new temporary file beside Target (named "." + its name + six random
// characters), flushed and closed; its name goes to Template. Nothing is left behind on failure.
bool WriteTemporaryFile(const QString& Target, const QByteArray& Data, QByteArray& Template,
                        QString* ErrorText) {
    const QFileInfo Info(Target);
    Template = QFile::encodeName(Info.absolutePath() + QStringLiteral("/.") + Info.fileName() +
                                 QStringLiteral(".XXXXXX"));

    // mkstemp makes the file 0600 whatever the umask says.
    const int Fd =
        Faulted(TAtomicWriteStep::Create, Target) ? (errno = EIO, -1) : mkostemp(Template.data(), O_CLOEXEC);
    if (Fd < 0) {
        SetError(ErrorText, ErrnoText("cannot create a temporary file beside", Target, errno));
        return false;
    }
    const QString TempName = QFile::decodeName(Template);
    // Each failure after the file exists closes and unlinks it, so no temporary stays behind.
    auto Fail = [&](const char* What, int Error) {
        close(Fd);
        unlink(Template.constData());
        SetError(ErrorText, ErrnoText(What, TempName, Error));
        return false;
    };

    const char* Bytes = Data.constData();
    qsizetype Left = Data.size();
    // write may take fewer bytes than asked; the loop advances by what was written and retries
    // after EINTR.
    while (Left > 0) {
        if (Faulted(TAtomicWriteStep::Write, Target))
            return Fail("cannot write", ENOSPC);
        const ssize_t Written = write(Fd, Bytes, size_t(Left));
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            return Fail("cannot write", errno);
        }
        Bytes += Written;
        Left -= Written;
    }
    if (Faulted(TAtomicWriteStep::Sync, Target))
        return Fail("cannot flush", EIO);
    // The data must be on disk before the rename, or a crash could leave the target renamed but
    // empty.
    if (fsync(Fd) != 0)
        return Fail("cannot flush", errno);
    // close can report a deferred write error; the descriptor is gone either way, so only the
    // unlink follows.
    if (close(Fd) != 0) {
        const int Error = errno;
        unlink(Template.constData());
        SetError(ErrorText, ErrnoText("cannot close", TempName, Error));
        return false;
    }
    return true;
}

bool IsRegularFile(const QString& FileName) {
    struct stat Info {};
    return lstat(QFile::encodeName(FileName).constData(), &Info) == 0 && S_ISREG(Info.st_mode);
}

// Gives the first free name of BaseName, BaseName-2, ... to the file that Link(Candidate) links
// there; an existing file is never replaced, because link(2) does not replace.
bool LinkToNewName(const QString& BaseName, const std::function<bool(const QByteArray& Candidate)>& Link,
                   QString* UsedName, QString* ErrorText) {
    // When BaseName through BaseName-1000 all exist, EEXIST is reported for BaseName itself.
    constexpr int MaxNames = 1000;
    for (int Number = 1; Number <= MaxNames; ++Number) {
        const QString Candidate =
            Number == 1 ? BaseName : BaseName + QLatin1Char('-') + QString::number(Number);
        if (Faulted(TAtomicWriteStep::Rename, BaseName)) {
            SetError(ErrorText, ErrnoText("cannot create", Candidate, EIO));
            return false;
        }
        if (Link(QFile::encodeName(Candidate))) {
            SyncFolder(QFileInfo(BaseName).absolutePath());
            if (UsedName)
                *UsedName = Candidate;
            return true;
        }
        // Any error other than EEXIST would recur under every other name, so the search ends.
        if (errno != EEXIST) {
            SetError(ErrorText, ErrnoText("cannot create", Candidate, errno));
            return false;
        }
    }
    SetError(ErrorText, ErrnoText("cannot create", BaseName, EEXIST));
    return false;
}

} // namespace

// rename replaces the target in one step, so readers see either the old content or all of the new.
// The temporary sits in the same folder, so both names are on one filesystem.
bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText) {
    const QFileInfo Info(FileName);
    const QString Target = Info.absoluteFilePath();
    QByteArray Template;
    if (!WriteTemporaryFile(Target, Data, Template, ErrorText))
        return false;
    const bool RenameFaulted = Faulted(TAtomicWriteStep::Rename, Target);
    // On failure the temporary is removed and the old target stays as it was.
    if (RenameFaulted || rename(Template.constData(), QFile::encodeName(Target).constData()) != 0) {
        const int Error = RenameFaulted ? EIO : errno;
        unlink(Template.constData());
        SetError(ErrorText, ErrnoText("cannot replace", Target, Error));
        return false;
    }
    SyncFolder(Info.absolutePath());
    return true;
}

bool KeepBackupCopy(const QString& FileName, const QString& BackupName, QString* ErrorText) {
    const TFileRead Read = ReadRegularFile(FileName, MaxSettingsFileSize, TReadRules{});
    if (Read.Ok())
        return WriteFileAtomically(BackupName, Read.Data, ErrorText);
    // Nothing is copied out of a link or a pipe, and nothing is kept of what is not there.
    if (Read.Result != TFileRead::Failed && Read.Result != TFileRead::TooLarge) {
        // Read.Reason completes the sentence after "it".
        SetError(ErrorText, QStringLiteral("cannot keep a backup of %1: it %2").arg(FileName, Read.Reason));
        return false;
    }
    // A file that cannot be read (or is too large to copy) is kept under a second name, which then
    // replaces the backup.
    const QFileInfo Info(BackupName);
    QByteArray Template = QFile::encodeName(Info.absolutePath() + QStringLiteral("/.") + Info.fileName() +
                                            QStringLiteral(".XXXXXX"));
    // The temporary only reserves a unique name. It is closed and unlinked at once so that
    // link(2), which never replaces, can create that name.
    const int Fd = mkostemp(Template.data(), O_CLOEXEC);
    if (Fd < 0) {
        SetError(ErrorText, ErrnoText("cannot create a temporary file beside", BackupName, errno));
        return false;
    }
    close(Fd);
    unlink(Template.constData());
    // The hard link keeps the file under the backup's name without reading its content; the rename
    // then replaces any earlier backup.
    const bool Linked =
        IsRegularFile(FileName) && link(QFile::encodeName(FileName).constData(), Template.constData()) == 0;
    // An errno of 0 here is reported as EINVAL, so ErrnoText always gets an error number.
    const int Error = Linked ? 0 : (errno ? errno : EINVAL);
    if (Linked && chmod(Template.constData(), 0600) == 0 &&
        rename(Template.constData(), QFile::encodeName(Info.absoluteFilePath()).constData()) == 0) {
        SyncFolder(Info.absolutePath());
        return true;
    }
    // When the link was made, the failure came from chmod or rename, whose errno is still current.
    const int Failure = Linked ? errno : Error;
    unlink(Template.constData());
    SetError(ErrorText, ErrnoText("cannot keep a backup as", BackupName, Failure));
    return false;
}

bool KeepNewFile(const QString& BaseName, const QByteArray& Data, QString* UsedName, QString* ErrorText) {
    QByteArray Template;
    if (!WriteTemporaryFile(QFileInfo(BaseName).absoluteFilePath(), Data, Template, ErrorText))
        return false;
    // The finished temporary is linked under the free name, so the new file appears there complete
    // or not at all.
    const bool Kept = LinkToNewName(
        BaseName,
        [&](const QByteArray& Candidate) { return link(Template.constData(), Candidate.constData()) == 0; },
        UsedName, ErrorText);
    // After a successful link the data lives on under the new name; this removes only the
    // temporary name, and after a failure the whole file.
    unlink(Template.constData());
    return Kept;
}

// Gives an existing regular file one more, free name by hard link, without copying its content,
// and makes that file 0600.
bool KeepNewName(const QString& FileName, const QString& BaseName, QString* UsedName, QString* ErrorText) {
    if (!IsRegularFile(FileName)) {
        SetError(ErrorText, QStringLiteral("%1 is not a regular file").arg(FileName));
        return false;
    }
    const QByteArray Source = QFile::encodeName(FileName);
    return LinkToNewName(
        BaseName,
        [&](const QByteArray& Candidate) {
            if (link(Source.constData(), Candidate.constData()) != 0)
                return false;
            if (chmod(Candidate.constData(), 0600) == 0)
                return true;
            const int Error = errno;
            unlink(Candidate.constData());
            // Not EEXIST: the search for a free name stops here.
            errno = Error == EEXIST ? EPERM : Error;
            return false;
        },
        UsedName, ErrorText);
}

QStringList RemoveLeftoverTemporaryFiles(const QString& Folder,
                                         const std::function<bool(const QString& TargetName)>& IsOurs) {
    // "." + target + "." + six characters of mkstemp's alphabet.
    constexpr qsizetype RandomPart = 6;
    QStringList Removed;
    const QStringList Names = QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& Name : Names) {
        // Example: ".settings.ini.a1B2c3" has 20 characters, Name[13] is the '.', the random part
        // is "a1B2c3", and mid(1, 12) hands "settings.ini" to IsOurs. The shortest accepted name
        // has 9 characters.
        if (!Name.startsWith(QLatin1Char('.')) || Name.size() < RandomPart + 3 ||
            Name[Name.size() - RandomPart - 1] != QLatin1Char('.'))
            continue;
        const QString Random = Name.right(RandomPart);
        if (!std::all_of(Random.begin(), Random.end(), [](QChar C) {
                return C.unicode() < 0x80 && std::isalnum(static_cast<unsigned char>(C.unicode()));
            }))
            continue;
        if (!IsOurs(Name.mid(1, Name.size() - RandomPart - 2)))
            continue;
        const QByteArray Path = QFile::encodeName(QDir(Folder).filePath(Name));
        struct stat Info {};
        // Only regular files owned by this user with mode exactly 0600, as mkostemp makes them,
        // are removed; anything else with a matching name is left alone.
        if (lstat(Path.constData(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_uid != geteuid() ||
            (Info.st_mode & 07777) != 0600)
            continue;
        if (unlink(Path.constData()) == 0)
            Removed.append(Name);
    }
    // The folder is synced once after all removals rather than after each one.
    if (!Removed.isEmpty())
        SyncFolder(Folder);
    return Removed;
}

bool CopyFileAtomically(const QString& Source, const QString& Target, QString* ErrorText) {
    // The copy is bounded by MaxSettingsFileSize, and a link or other non-regular source fails
    // with the reader's reason.
    const TFileRead Read = ReadRegularFile(Source, MaxSettingsFileSize, TReadRules{});
    if (!Read.Ok()) {
        SetError(ErrorText, QStringLiteral("cannot read %1: it %2").arg(Source, Read.Reason));
        return false;
    }
    return WriteFileAtomically(Target, Read.Data, ErrorText);
}
