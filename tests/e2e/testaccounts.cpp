/*
 * Adds test accounts to this process's own view of /etc and takes them away again. Install reads
 * the real passwd and group (and shadow, when readable), gives each account the first id from
 * 42420 up that neither file uses, and writes new copies of the three files into a temporary etc
 * folder. Every other entry of /etc is linked into that folder through a read-only bind view of
 * the real /etc, and the folder is then bind-mounted over /etc. Mounts keeps the mounts newest
 * first so that Remove detaches /etc before the view under it.
 */
#include "testaccounts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <crypt.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace E2E {

namespace {

// Every id in the third field of a line of the files.
QSet<uint> UsedIds(const QList<QByteArray>& Files) {
    QSet<uint> Used;
    for (const QByteArray& File : Files)
        for (const QByteArray& Line : File.split('\n')) {
            // For a line such as "root:x:0:0:..." the id 0 is taken; a line with fewer than three
            // fields or a third field that is no number leaves Ok false and adds nothing.
            bool Ok = false;
            const uint Id = Line.split(':').value(2).toUInt(&Ok);
            if (Ok)
                Used.insert(Id);
        }
    return Used;
}

QByteArray EndingInNewline(QByteArray Content) {
    // Lines appended later would otherwise run on from the last line; empty content stays empty,
    // so an unreadable shadow yields only the new lines.
    if (!Content.isEmpty() && !Content.endsWith('\n'))
        Content += '\n';
    return Content;
}

bool Mount(const QString& Source, const QString& Target, unsigned long Flags) {
    // An empty Source passes null, which a remount accepts; with no file system type or data, only
    // bind mounts and remounts go through here.
    return ::mount(Source.isEmpty() ? nullptr : QFile::encodeName(Source).constData(),
                   QFile::encodeName(Target).constData(), nullptr, Flags, nullptr) == 0;
}

void GiveTo(const QString& Folder, uint Id) {
    ::chown(QFile::encodeName(Folder).constData(), Id, Id);
    // Hidden and system entries are included, and lchown changes a symlink itself, never the file
    // it points at.
    QDirIterator It(Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext())
        ::lchown(QFile::encodeName(It.next()).constData(), Id, Id);
}

} // namespace

TStartResult TAccountDatabase::Install(const QList<TTestAccount>& Accounts, const QString& OwnHome) {
    if (!Dir.isValid())
        return {false, "no temporary folder"};
    const QString Etc = Dir.filePath(QStringLiteral("etc"));
    const QString Real = Dir.filePath(QStringLiteral("real-etc"));
    // A second Install on the same object stops here, since its etc folder already exists.
    if (QFileInfo::exists(Etc))
        return {false, "the test accounts are installed already"};
    // Without a namespace of its own the mount over /etc would reach every other test of the run.
    if (!InPrivateMountNamespace())
        return {false,
                "the test process has no mount namespace of its own (run it through scripts/run-tests)"};

    const QByteArray Passwd = ReadFile(QStringLiteral("/etc/passwd"));
    const QByteArray Group = ReadFile(QStringLiteral("/etc/group"));
    if (Passwd.isEmpty() || Group.isEmpty())
        return {false, "cannot read the account database"};
    QByteArray NewPasswd;
    QByteArray NewShadow = EndingInNewline(ReadFile(QStringLiteral("/etc/shadow")));
    QByteArray NewGroup = EndingInNewline(Group);
    const QByteArray Own = QByteArray::number(::getuid());
    for (const QByteArray& Line : Passwd.split('\n')) {
        if (Line.isEmpty())
            continue;
        QList<QByteArray> Fields = Line.split(':');
        // Only this process's own line, and only if it has all seven fields, gets its home (the
        // sixth field) replaced; empty lines are dropped.
        if (!OwnHome.isEmpty() && Fields.size() == 7 && Fields[2] == Own)
            Fields[5] = QFile::encodeName(OwnHome);
        NewPasswd += Fields.join(':') + '\n';
    }
    QSet<uint> Used = UsedIds({Passwd, Group});
    uint Next = 42420;
    for (const TTestAccount& Account : Accounts) {
        // Used gains each id handed out, so two accounts never share one: with 42420 taken, the
        // first account gets 42421 and the next 42422.
        while (Used.contains(Next))
            ++Next;
        const uint Id = Next;
        Used.insert(Id);
        // "*" matches no password, so an account without one can log in only with a key.
        QByteArray Secret("*");
        if (!Account.Password.isEmpty()) {
            crypt_data Data{};
            // A fixed salt makes the hash the same on every run; a result not starting with '$'
            // counts as a failure.
            const char* Hash = ::crypt_r(Account.Password.toUtf8().constData(), "$6$drovanatest$", &Data);
            if (!Hash || Hash[0] != '$')
                return {false, "cannot make a password hash"};
            Secret = Hash;
        }
        const QByteArray Name = Account.Name.toUtf8();
        const QByteArray Number = QByteArray::number(Id);
        const QByteArray Home =
            Account.Home.isEmpty() ? QByteArray("/nonexistent") : QFile::encodeName(Account.Home);
        NewPasswd += Name + ":x:" + Number + ':' + Number + ":Drovana test:" + Home + ":/bin/sh\n";
        NewShadow += Name + ':' + Secret + ":19000:0:99999:7:::\n";
        NewGroup += Name + ":x:" + Number + ":\n";
        Ids.insert(Account.Name, Id);
    }

    // The stand-in's links lead into a view of the real /etc that cannot be written through, so
    // that not even a removal of the temporary folder that met it could change a file there.
    MakeReadableFolder(Dir, QStringLiteral("etc"));
    QDir().mkpath(Real);
    if (!Mount(QStringLiteral("/etc"), Real, MS_BIND | MS_REC))
        return {false, "cannot mount /etc elsewhere"};
    Mounts.prepend(Real);
    // A bind mount takes no MS_RDONLY when it is made, so read-only takes this second remount.
    if (!Mount(QString(), Real, MS_BIND | MS_REMOUNT | MS_RDONLY))
        return {false, "cannot make the view of /etc read-only"};
    const auto Entries =
        QDir(Real).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& Entry : Entries) {
        const QString Name = Entry.fileName();
        if (Name == QLatin1String("passwd") || Name == QLatin1String("shadow") ||
            Name == QLatin1String("group"))
            continue;
        // A link of /etc keeps its own text, so that a relative one still resolves from /etc.
        QByteArray Target = QFile::encodeName(Entry.filePath());
        if (Entry.isSymLink()) {
            QByteArray Text(4096, '\0');
            // readlink writes no terminating zero, so only Length bytes are kept; when reading
            // fails the path inside the read-only view is linked instead.
            const ssize_t Length = ::readlink(Target.constData(), Text.data(), size_t(Text.size() - 1));
            if (Length > 0)
                Target = Text.left(Length);
        }
        if (::symlink(Target.constData(), QFile::encodeName(Etc + QLatin1Char('/') + Name).constData()) != 0)
            return {false, "cannot link " + Name + " into the test's /etc"};
    }
    for (const auto& [Name, Content, Mode] :
         {std::tuple{"passwd", NewPasswd, 0644}, std::tuple{"shadow", NewShadow, 0640},
          std::tuple{"group", NewGroup, 0644}}) {
        const QString Path = Etc + QLatin1Char('/') + QLatin1String(Name);
        WriteFile(Path, Content);
        ::chmod(QFile::encodeName(Path).constData(), mode_t(Mode));
    }
    // From here on, lookups by this process read the new passwd, shadow and group.
    if (!Mount(Etc, QStringLiteral("/etc"), MS_BIND))
        return {false, "cannot mount the test's /etc"};
    Mounts.prepend(QStringLiteral("/etc"));

    const passwd* Self = ::getpwuid(::getuid());
    // Lookups can be served from elsewhere than the files, so the uid and each account are checked
    // through getpwuid and getpwnam.
    if (!Self || (!OwnHome.isEmpty() && QFile::decodeName(Self->pw_dir) != OwnHome))
        return {false, "the test's account database is not the one in use"};
    for (const TTestAccount& Account : Accounts) {
        const passwd* Entry = ::getpwnam(Account.Name.toUtf8().constData());
        if (!Entry || Entry->pw_uid != IdOf(Account.Name))
            return {false, "the test account " + Account.Name + " is not visible"};
        if (!Account.Home.isEmpty() && QFileInfo(Account.Home).isDir())
            GiveTo(Account.Home, IdOf(Account.Name));
    }
    return {true, {}};
}

void TAccountDatabase::Remove() {
    // MNT_DETACH unmounts even while a file below is in use; with the list cleared afterwards, a
    // second Remove does nothing.
    for (const QString& Path : std::as_const(Mounts))
        ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
    Mounts.clear();
    Ids.clear();
}

} // namespace E2E
