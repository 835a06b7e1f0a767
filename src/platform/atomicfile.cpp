#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TAtomicWriteFault WriteFault;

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

bool MakeFolders(const QString& Folder) {
    if (Folder.isEmpty())
        return false;
    const QString Absolute = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    if (QFileInfo(Absolute).isDir())
        return true;
    const int Slash = Absolute.lastIndexOf(QLatin1Char('/'));
    if (Slash > 0 && !MakeFolders(Absolute.left(Slash)))
        return false;
    if (mkdir(QFile::encodeName(Absolute).constData(), 0700) == 0 || errno == EEXIST)
        return QFileInfo(Absolute).isDir();
    return false;
}

bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText) {
    const QFileInfo Info(FileName);
    const QString Folder = Info.absolutePath();
    const QString Target = Info.absoluteFilePath();
    QByteArray Template =
        QFile::encodeName(Folder + QStringLiteral("/.") + Info.fileName() + QStringLiteral(".XXXXXX"));

    // mkstemp makes the file 0600 whatever the umask says.
    const int Fd =
        Faulted(TAtomicWriteStep::Create, Target) ? (errno = EIO, -1) : mkostemp(Template.data(), O_CLOEXEC);
    if (Fd < 0) {
        SetError(ErrorText, ErrnoText("cannot create a temporary file beside", Target, errno));
        return false;
    }
    const QString TempName = QFile::decodeName(Template);
    auto Fail = [&](const char* What, int Error) {
        close(Fd);
        unlink(Template.constData());
        SetError(ErrorText, ErrnoText(What, TempName, Error));
        return false;
    };

    const char* Bytes = Data.constData();
    qsizetype Left = Data.size();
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
    if (fsync(Fd) != 0)
        return Fail("cannot flush", errno);
    if (close(Fd) != 0) {
        const int Error = errno;
        unlink(Template.constData());
        SetError(ErrorText, ErrnoText("cannot close", TempName, Error));
        return false;
    }
    const bool RenameFaulted = Faulted(TAtomicWriteStep::Rename, Target);
    if (RenameFaulted || rename(Template.constData(), QFile::encodeName(Target).constData()) != 0) {
        const int Error = RenameFaulted ? EIO : errno;
        unlink(Template.constData());
        SetError(ErrorText, ErrnoText("cannot replace", Target, Error));
        return false;
    }
    SyncFolder(Folder);
    return true;
}

bool KeepBackupCopy(const QString& FileName, const QString& BackupName, QString* ErrorText) {
    const QFileInfo Info(BackupName);
    QByteArray Template = QFile::encodeName(Info.absolutePath() + QStringLiteral("/.") + Info.fileName() +
                                            QStringLiteral(".XXXXXX"));
    // A fresh unique name for the link, which then replaces the backup in one step.
    const int Fd = mkostemp(Template.data(), O_CLOEXEC);
    if (Fd >= 0) {
        close(Fd);
        unlink(Template.constData());
        if (link(QFile::encodeName(FileName).constData(), Template.constData()) == 0) {
            const bool Renamed =
                rename(Template.constData(), QFile::encodeName(Info.absoluteFilePath()).constData()) == 0;
            // When the backup already was a name of the same file, rename leaves the link in place.
            unlink(Template.constData());
            if (Renamed) {
                SyncFolder(Info.absolutePath());
                return true;
            }
        }
    }
    return CopyFileAtomically(FileName, BackupName, ErrorText);
}

bool CopyFileAtomically(const QString& Source, const QString& Target, QString* ErrorText) {
    QFile In(Source);
    if (!In.open(QIODevice::ReadOnly)) {
        SetError(ErrorText, QStringLiteral("cannot read %1: %2").arg(Source, In.errorString()));
        return false;
    }
    const QByteArray Data = In.readAll();
    if (In.error() != QFileDevice::NoError) {
        SetError(ErrorText, QStringLiteral("cannot read %1: %2").arg(Source, In.errorString()));
        return false;
    }
    return WriteFileAtomically(Target, Data, ErrorText);
}
