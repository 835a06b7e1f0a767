#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/types.h>

// The tree the installer writes into, seen as root must see it when a user may have prepared it:
// no symbolic link is ever followed, and every folder on the way belongs to root and cannot be
// changed by anyone else, so that nobody can swap a name under the installer's feet.
class TRootTree {
public:
    TRootTree() = default;
    ~TRootTree();
    TRootTree(const TRootTree&) = delete;
    TRootTree& operator=(const TRootTree&) = delete;

    // The top of the tree: "/" on a real system. It must be a folder that only root can change.
    bool Open(const QString& Root, QString* ErrorText);

    // The folder Path (absolute, below the top), made one level at a time with mode 0755 where
    // Make allows it; -1 with ErrorText when it cannot be had safely. The descriptor stays with
    // the tree.
    int Folder(const QString& Path, bool Make, QString* ErrorText);

    // Takes away the folders that Folder made, the deepest first, as far as they are empty.
    void RemoveMadeFolders();

    // The whole of a plain file in the tree of at most Limit bytes, or nothing when it is absent,
    // not a plain file or longer.
    bool ReadFile(const QString& Path, qint64 Limit, QByteArray* Content);

    // The folder of Path (made where missing) when a file may be written at Path: nothing is
    // there, or a plain file, which sets HadFile. -1 with ErrorText for a symbolic link or
    // anything else.
    int PlaceFor(const QString& Path, bool* HadFile, QString* ErrorText);

    // A plain file opened for appending (made with Mode when missing) that no other name links
    // to; -1 with ErrorText.
    int OpenForAppend(const QString& Path, mode_t Mode, QString* ErrorText);

    // Where Path is shown in messages: below the top, as the system will see it.
    QString Shown(const QString& Path) const;

private:
    int FTop = -1;
    QString FRoot;
    QMap<QString, int> FFolders;
    // Folders made here, in the order they were made: their parent and their name.
    QList<QPair<int, QByteArray>> FMade;
};

enum class TReadResult { Read, NotPlain, TooLarge, Failed };

// The whole of the plain file open at Fd when it holds at most Limit bytes. Nothing but a plain
// file is read, and never more than Limit bytes, whatever its size says or becomes meanwhile.
TReadResult ReadPlainFile(int Fd, qint64 Limit, QByteArray* Content);

// One file the installer puts in place.
struct TPlannedFile {
    QString Path; // absolute, below the tree's top
    QByteArray Content;
    mode_t Mode = 0644;
};

// Puts a set of files in place as one step: each is written in full under a temporary name
// beside its final one first, and only then are all renamed into place. Until Finish, the files
// they replace are kept, so RollBack can bring the earlier installation back as it was. A
// transaction neither finished nor rolled back rolls back when it ends.
class TInstallTransaction {
public:
    explicit TInstallTransaction(TRootTree& Tree) : FTree(Tree) {}
    ~TInstallTransaction();
    TInstallTransaction(const TInstallTransaction&) = delete;
    TInstallTransaction& operator=(const TInstallTransaction&) = delete;

    // Makes the folders and writes every file under its temporary name. A symbolic link or
    // anything other than a plain file at a final name is refused.
    bool Prepare(const QList<TPlannedFile>& Files, QString* ErrorText);
    // Renames every prepared file into place; on a failure, what was done is undone.
    bool Commit(QString* ErrorText);
    // The files that were replaced are dropped; the installation stands.
    void Finish();
    // Everything as it was before Prepare: replaced files back, new ones and made folders gone.
    void RollBack();

    // Whether Path had a file before this transaction.
    bool Replaced(const QString& Path) const;

private:
    struct TEntry {
        int Folder = -1;
        QByteArray Name;
        QByteArray Temporary;
        QByteArray Kept; // the replaced file's name while it is kept; '' when there was none
        bool HadFile = false;
        bool InPlace = false;
        QString Path;
    };

    TRootTree& FTree;
    QList<TEntry> FEntries;
    bool FDone = false;
};
