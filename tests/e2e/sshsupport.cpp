#include "sshsupport.h"

#include "processscan.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <crypt.h>
#include <csignal>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace E2E {

namespace {

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void WriteMode(const QString& Path, const QByteArray& Content, mode_t Mode) {
    WriteFile(Path, Content);
    ::chmod(QFile::encodeName(Path).constData(), Mode);
}

int Run(const QString& Program, const QStringList& Arguments, QByteArray* Output = nullptr) {
    QProcess Process;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Program, Arguments);
    if (!Process.waitForStarted(5000) || !Process.waitForFinished(30000))
        return -1;
    if (Output)
        *Output = Process.readAll();
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

// The first id from From up that no line of an account file uses in its third field.
uint FreeId(const QByteArray& Passwd, const QByteArray& Group, uint From) {
    QSet<uint> Used;
    for (const QByteArray& File : {Passwd, Group})
        for (const QByteArray& Line : File.split('\n'))
            Used.insert(Line.split(':').value(2).toUInt());
    while (Used.contains(From) || Used.contains(From + 1))
        From += 2;
    return From;
}

// Every process below Parent, deepest first.
QList<pid_t> Descendants(pid_t Parent) {
    QList<pid_t> Result;
    QMap<pid_t, pid_t> ParentOf;
    for (const QString& Name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Ok = false;
        const pid_t Pid = Name.toInt(&Ok);
        if (!Ok)
            continue;
        for (const QByteArray& Line : ReadAll(QStringLiteral("/proc/%1/status").arg(Pid)).split('\n'))
            if (Line.startsWith("PPid:"))
                ParentOf.insert(Pid, Line.mid(5).trimmed().toInt());
    }
    QList<pid_t> Queue{Parent};
    while (!Queue.isEmpty()) {
        const pid_t Next = Queue.takeFirst();
        for (auto It = ParentOf.cbegin(); It != ParentOf.cend(); ++It)
            if (It.value() == Next) {
                Result.prepend(It.key());
                Queue.append(It.key());
            }
    }
    return Result;
}

} // namespace

QString EnterPrivateMountNamespace() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a mount namespace of its own");
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare(CLONE_NEWNS) failed: ") + QString::fromLocal8Bit(strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private: ") + QString::fromLocal8Bit(strerror(errno));
    return QString();
}

QString TSSHServer::HomeOf(const QString& User) const {
    return Dir.filePath(QStringLiteral("home-") + User);
}

QString TSSHServer::ClientHome() const {
    return Dir.filePath(QStringLiteral("client"));
}

TStartResult TSSHServer::Start() {
    for (const char* Program : {"sshd", "ssh-keygen", "ssh"})
        if (!HaveProgram(Program))
            return {false, QString::fromLatin1(Program) + " is missing"};
    if (!Dir.isValid())
        return {false, "no temporary folder"};
    MakeReadableFolder(Dir, QStringLiteral("etc"));
    MakeReadableFolder(Dir, QStringLiteral("keys"));
    const QString Etc = Dir.filePath(QStringLiteral("etc"));

    QByteArray Passwd = ReadAll(QStringLiteral("/etc/passwd"));
    const QByteArray Shadow = ReadAll(QStringLiteral("/etc/shadow"));
    QByteArray Group = ReadAll(QStringLiteral("/etc/group"));
    if (Passwd.isEmpty() || Group.isEmpty())
        return {false, "cannot read the account database"};
    const uint KeyId = FreeId(Passwd, Group, 42420);
    const uint PasswordId = KeyId + 1;

    // This process's user gets a home folder of its own: ssh keeps its key and known hosts
    // there, not in the real one.
    QDir().mkpath(ClientHome() + QStringLiteral("/.ssh"));
    ::chmod(QFile::encodeName(ClientHome() + QStringLiteral("/.ssh")).constData(), 0700);
    QByteArray NewPasswd;
    const QByteArray Own = QByteArray::number(::getuid());
    for (const QByteArray& Line : Passwd.split('\n')) {
        QList<QByteArray> Fields = Line.split(':');
        if (Fields.size() == 7 && Fields[2] == Own)
            Fields[5] = QFile::encodeName(ClientHome());
        if (!Line.isEmpty())
            NewPasswd += Fields.join(':') + '\n';
    }
    QByteArray NewShadow = Shadow;
    if (!NewShadow.isEmpty() && !NewShadow.endsWith('\n'))
        NewShadow += '\n';
    if (!Group.endsWith('\n'))
        Group += '\n';
    crypt_data Data{};
    const char* Hash = ::crypt_r(Password.toUtf8().constData(), "$6$drovanatest$", &Data);
    if (!Hash || Hash[0] != '$')
        return {false, "cannot make a password hash"};
    for (const auto& [User, Id, Secret] : {std::tuple{KeyUser, KeyId, QByteArray("*")},
                                           std::tuple{PasswordUser, PasswordId, QByteArray(Hash)}}) {
        const QString Home = MakeReadableFolder(Dir, QStringLiteral("home-") + User);
        WriteFile(Home + QStringLiteral("/hello.txt"), User.toUtf8());
        ::chown(QFile::encodeName(Home).constData(), Id, Id);
        ::chown(QFile::encodeName(Home + QStringLiteral("/hello.txt")).constData(), Id, Id);
        NewPasswd += User.toUtf8() + ":x:" + QByteArray::number(Id) + ':' + QByteArray::number(Id) +
                     ":Drovana test:" + QFile::encodeName(Home) + ":/bin/sh\n";
        NewShadow += User.toUtf8() + ':' + Secret + ":19000:0:99999:7:::\n";
        Group += User.toUtf8() + ":x:" + QByteArray::number(Id) + ":\n";
    }
    // A folder of its own takes the place of /etc: the three account files as written here, every
    // other entry a link into the real /etc. Mounting over the three files alone would not last:
    // a program that replaces the real /etc/passwd (useradd, elsewhere on this machine) takes
    // such a mount away again.
    const QString Real = Dir.filePath(QStringLiteral("real-etc"));
    QDir().mkpath(Real);
    if (::mount("/etc", QFile::encodeName(Real).constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return {false, "cannot mount /etc elsewhere (a private mount namespace is needed)"};
    Mounts.prepend(Real);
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
            const ssize_t Length = ::readlink(Target.constData(), Text.data(), size_t(Text.size() - 1));
            if (Length > 0)
                Target = Text.left(Length);
        }
        if (::symlink(Target.constData(), QFile::encodeName(Etc + QLatin1Char('/') + Name).constData()) != 0)
            return {false, "cannot link " + Name + " into the test's /etc"};
    }
    WriteMode(Etc + QStringLiteral("/passwd"), NewPasswd, 0644);
    WriteMode(Etc + QStringLiteral("/shadow"), NewShadow, 0640);
    WriteMode(Etc + QStringLiteral("/group"), Group, 0644);
    if (::mount(QFile::encodeName(Etc).constData(), "/etc", nullptr, MS_BIND, nullptr) != 0)
        return {false, QStringLiteral("cannot mount the test's /etc (a private mount namespace is needed)")};
    Mounts.prepend(QStringLiteral("/etc"));
    const passwd* Account = ::getpwuid(::getuid());
    if (!Account || QFile::decodeName(Account->pw_dir) != ClientHome() ||
        !::getpwnam(KeyUser.toUtf8().constData()))
        return {false, QStringLiteral("the test's account database is not the one in use")};

    const QString Key = ClientHome() + QStringLiteral("/.ssh/id_ed25519");
    const QString HostKey = Dir.filePath(QStringLiteral("hostkey"));
    if (Run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", Key}) != 0 ||
        Run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", HostKey}) != 0)
        return {false, "ssh-keygen failed"};
    WriteMode(Dir.filePath(QStringLiteral("keys/")) + KeyUser + QStringLiteral(".keys"),
              ReadAll(Key + QStringLiteral(".pub")), 0644);
    // sshd's unprivileged part runs in this empty folder.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    ::chmod("/run/sshd", 0755);

    const QString Config = Dir.filePath(QStringLiteral("sshd_config"));
    WriteMode(Config,
              QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\n"
                             "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\n"
                             "StrictModes no\nPermitRootLogin no\nAllowUsers %4 %5\n"
                             "AuthorizedKeysFile %6/%u.keys\nSubsystem sftp internal-sftp\n")
                  .arg(Port)
                  .arg(HostKey, Dir.filePath(QStringLiteral("sshd.pid")), KeyUser, PasswordUser,
                       Dir.filePath(QStringLiteral("keys")))
                  .toUtf8(),
              0600);
    if (!Server.Start(QStringLiteral("sshd"),
                      {"-D", "-f", Config, "-E", Dir.filePath(QStringLiteral("sshd.log"))},
                      Dir.filePath(QStringLiteral("sshd.out"))))
        return {false, "sshd did not start"};
    if (!TestSupport::WaitForPort(QStringLiteral("127.0.0.1"), Port, 10000))
        return {false, "sshd does not listen: " +
                           QString::fromUtf8(ReadAll(Dir.filePath(QStringLiteral("sshd.log"))))};
    return {true, {}};
}

void TSSHServer::Stop() {
    QFile::remove("/tmp/exp-routes/sshd.log");
    QFile::copy(LogPath(), "/tmp/exp-routes/sshd.log");
    // Sessions outlive the listener: they go first.
    if (Server.IsRunning())
        for (const pid_t Pid : Descendants(pid_t(Server.Pid())))
            ::kill(Pid, SIGKILL);
    Server.Stop();
    for (const QString& Path : Mounts)
        ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
    Mounts.clear();
}

TStartResult TXDisplay::Start() {
    if (!HaveProgram(QStringLiteral("Xvfb")))
        return {false, "Xvfb is missing"};
    const QString Log = Dir.filePath(QStringLiteral("xvfb.out"));
    // Xvfb picks a free display and writes its number: other X servers may run on this machine.
    if (!Server.Start(
            QStringLiteral("Xvfb"),
            {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-nolisten", "unix"}, Log))
        return {false, "Xvfb did not start"};
    QDeadlineTimer Deadline(15000);
    QByteArray Number;
    while (!Deadline.hasExpired() && Server.IsRunning()) {
        const QByteArray Out = ReadAll(Log);
        const qsizetype End = Out.indexOf('\n');
        if (End > 0) {
            Number = Out.left(End).trimmed();
            break;
        }
        QThread::msleep(20);
    }
    bool Ok = false;
    Number.toInt(&Ok);
    if (!Ok)
        return {false, "Xvfb gave no display: " + QString::fromUtf8(ReadAll(Log))};
    OldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ':' + Number);
    return {true, {}};
}

void TXDisplay::Stop() {
    if (!Server.IsRunning())
        return;
    Server.Stop();
    qputenv("DISPLAY", OldDisplay);
}

QList<qint64> ProcessesWithArgument(const QString& Argument) {
    QList<qint64> Pids;
    for (const TProcessInfo& Process : ListProcessesOfUser(::getuid()))
        if (Process.Arguments.contains(Argument))
            Pids << Process.Pid;
    return Pids;
}

bool AnyProcessArgumentContains(const QString& Text) {
    for (const QString& Name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Ok = false;
        const pid_t Pid = Name.toInt(&Ok);
        if (Ok && ProcessArguments(Pid).join(QLatin1Char('\n')).contains(Text))
            return true;
    }
    return false;
}

} // namespace E2E
