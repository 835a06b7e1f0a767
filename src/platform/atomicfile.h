#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Files that must never be half written (the preference file, its ".bak", backups): the new
// content goes into a temporary file beside the target, is flushed to the disk and then renamed
// over the target, so at every moment the target is either the old or the new complete file.
// Files made here are readable by their owner only (0600).

// Replaces FileName with Data. False, with the reason in ErrorText, when that failed; the target
// is then as it was.
bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText = nullptr);

// Replaces Target with a byte-for-byte copy of Source, as WriteFileAtomically does. Source is read
// as ReadRegularFile reads a settings file: a link, a pipe or a device there is not read.
bool CopyFileAtomically(const QString& Source, const QString& Target, QString* ErrorText = nullptr);

// Makes BackupName hold what FileName holds now, without touching FileName's content: a copy of its
// own (0600, whatever FileName's mode), or, for a file that cannot be read, a second name for it
// made 0600. The next atomic write of FileName then leaves BackupName as the previous version.
// Nothing is kept of a link, a pipe or a device at FileName: that is an error.
bool KeepBackupCopy(const QString& FileName, const QString& BackupName, QString* ErrorText = nullptr);

// Files that nothing may ever replace: the first of BaseName, BaseName-2, BaseName-3 ... that does
// not exist yet is made (0600), complete or not at all, and its name goes to UsedName.
// KeepNewFile writes Data there; KeepNewName gives FileName itself that second name (for a file
// that cannot be read, so cannot be copied).
bool KeepNewFile(const QString& BaseName, const QByteArray& Data, QString* UsedName,
                 QString* ErrorText = nullptr);
bool KeepNewName(const QString& FileName, const QString& BaseName, QString* UsedName,
                 QString* ErrorText = nullptr);

// Removes what writes here left behind when they were killed between writing and renaming: files
// of Folder named "." + target + "." + the six letters or digits of a temporary name, where IsOurs
// accepts the target name, that are regular files of this user with mode 0600 (as made here).
// Returns the names removed.
QStringList RemoveLeftoverTemporaryFiles(const QString& Folder,
                                         const std::function<bool(const QString& TargetName)>& IsOurs);

// Creates the missing folders of Folder, each readable by its owner only.
bool MakeFolders(const QString& Folder);

// Lets tests make one step of the next writes fail, the way a full disk or a killed process would.
enum class TAtomicWriteStep { Create, Write, Sync, Rename };
using TAtomicWriteFault = std::function<bool(TAtomicWriteStep Step, const QString& FileName)>;
void SetAtomicWriteFaultForTesting(TAtomicWriteFault Fault);
