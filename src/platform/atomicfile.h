#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Files that must never be half written (the preference file, its ".bak", backups): the new
// content goes into a temporary file beside the target, is flushed to the disk and then renamed
// over the target, so at every moment the target is either the old or the new complete file.
// Files made here are readable by their owner only (0600).

// Replaces FileName with Data. False, with the reason in ErrorText, when that failed; the target
// is then as it was.
bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText = nullptr);

// Replaces Target with a byte-for-byte copy of Source, as WriteFileAtomically does.
bool CopyFileAtomically(const QString& Source, const QString& Target, QString* ErrorText = nullptr);

// Makes BackupName hold what FileName holds now, without touching FileName: a second name for the
// same file where the file system allows one (nothing is copied, and a file that cannot be read is
// kept as well), a copy otherwise. The next atomic write of FileName then leaves BackupName as the
// previous version.
bool KeepBackupCopy(const QString& FileName, const QString& BackupName, QString* ErrorText = nullptr);

// Creates the missing folders of Folder, each readable by its owner only.
bool MakeFolders(const QString& Folder);

// Lets tests make one step of the next writes fail, the way a full disk or a killed process would.
enum class TAtomicWriteStep { Create, Write, Sync, Rename };
using TAtomicWriteFault = std::function<bool(TAtomicWriteStep Step, const QString& FileName)>;
void SetAtomicWriteFaultForTesting(TAtomicWriteFault Fault);
