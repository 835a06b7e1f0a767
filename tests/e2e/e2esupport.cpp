/*
 * Brings up the outside world that end-to-end tests talk to: private D-Bus buses, a mock polkit
 * authority, a mock settings portal, local SMB, FTP, WebDAV and NFS servers, and a FUSE mount
 * owned by another user. Each long-running program is a TChild around a QProcess. A server's Start
 * writes its files and a configuration filled in from a fixture, starts the program, and returns a
 * TStartResult whose text explains any failure. TSessionBus::Start changes this process's
 * environment, so it must run before anything connects to that bus. Process trees are found and
 * signalled by reading /proc.
 */
#include "e2esupport.h"

#include "mounttable.h"
#include "testaccounts.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace E2E {

namespace {

// PATH first, then the usual system folders, so a program in sbin is found even when PATH lacks
// sbin.
QString FindProgramAnywhere(const QString& Name) {
    QString Path = QStandardPaths::findExecutable(Name);
    if (Path.isEmpty())
        Path = QStandardPaths::findExecutable(Name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    return Path;
}

// Every process other than this one whose environment holds Entry.
QList<pid_t> ProcessesWithEnvironment(const QByteArray& Entry) {
    QList<pid_t> Result;
    const QStringList Pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& Name : Pids) {
        bool Ok = false;
        const pid_t Pid = Name.toInt(&Ok);
        if (!Ok || Pid == ::getpid())
            continue;
        // An environ that cannot be read, such as that of a process that has already ended, reads
        // as empty and matches nothing. Entry must equal a whole NAME=value entry.
        const QList<QByteArray> Variables = ReadFile(QStringLiteral("/proc/%1/environ").arg(Pid)).split('\0');
        if (Variables.contains(Entry))
            Result << Pid;
    }
    return Result;
}

} // namespace

// The result is the exit code, or -1 in three cases: the program did not start within 5 s, it ran
// past 20 s and was killed, or it did not exit normally. Both channels are merged and never read.
// Closing the write channel gives the program end of input, which a program reading stdin to the
// end needs before it can finish.
int RunQuietly(const QString& Program, const QStringList& Arguments, const QByteArray& Input) {
    QProcess Process;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(FindProgramAnywhere(Program), Arguments);
    if (!Process.waitForStarted(5000))
        return -1;
    if (!Input.isEmpty())
        Process.write(Input);
    Process.closeWriteChannel();
    if (!Process.waitForFinished(20000)) {
        Process.kill();
        Process.waitForFinished(2000);
        return -1;
    }
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

// Path is compared for equality with each record's MountPoint, so it must be written the way those
// records give it.
bool IsMountPoint(const QString& Path) {
    for (const TMountInfoRecord& Record :
         ParseMountInfoRecords(ReadFile(QStringLiteral("/proc/self/mountinfo"))))
        if (Record.MountPoint == Path)
            return true;
    return false;
}

bool HaveProgram(const QString& Name) {
    return !FindProgramAnywhere(Name).isEmpty();
}

// Any earlier program is stopped first, so one TChild holds at most one program. Output and errors
// go to LogFile, and stdin is the null device, so a read sees end of file at once. The result is
// true only when the program started within 5 s.
bool TChild::Start(const QString& Program, const QStringList& Arguments, const QString& LogFile,
                   const QProcessEnvironment& Environment) {
    Stop();
    Process = std::make_unique<QProcess>();
    Process->setProcessEnvironment(Environment);
    Process->setProcessChannelMode(QProcess::MergedChannels);
    Process->setStandardOutputFile(LogFile);
    Process->setStandardInputFile(QProcess::nullDevice());
    Process->start(FindProgramAnywhere(Program), Arguments);
    return Process->waitForStarted(5000);
}

bool TChild::IsRunning() const {
    return Process && Process->state() == QProcess::Running;
}

// The direct child is signalled first, then its descendants as Descendants finds them.
void TChild::SignalTree(int Signal) const {
    if (Process && Process->state() != QProcess::NotRunning)
        SignalProcessTree(Process->processId(), Signal);
}

namespace {

// The parent and the process group of each process, and whether it only waits to be collected.
struct TProcStat {
    qint64 Parent = 0;
    qint64 Group = 0;
    bool Zombie = false;
};

// After the name come the state, the parent and the group. For example, "7 (x y) Z 1 7" gives the
// fields Z, 1 and 7, so Parent is 1, Group is 7 and Zombie is true.
std::optional<TProcStat> ReadProcStat(qint64 Pid) {
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!Stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray Line = Stat.readAll();
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    const QList<QByteArray> Fields = Line.mid(Line.lastIndexOf(')') + 2).split(' ');
    if (Fields.size() < 3)
        return std::nullopt;
    return TProcStat{Fields[1].toLongLong(), Fields[2].toLongLong(), Fields[0] == "Z"};
}

QList<qint64> AllProcesses() {
    QList<qint64> Pids;
    for (const QString& Name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Ok = false;
        const qint64 Pid = Name.toLongLong(&Ok);
        if (Ok)
            Pids << Pid;
    }
    return Pids;
}

} // namespace

// A breadth-first walk over a parent map read once from /proc. Each child found is prepended, so
// deeper generations come first: P with child C and grandchild G gives [G, C]. Parent itself is
// not in the result, and processes that start or end during the scan may be missed.
QList<qint64> Descendants(qint64 Parent) {
    QMap<qint64, qint64> ParentOf;
    for (const qint64 Pid : AllProcesses())
        if (const std::optional<TProcStat> Stat = ReadProcStat(Pid))
            ParentOf.insert(Pid, Stat->Parent);
    QList<qint64> Result;
    QList<qint64> Queue{Parent};
    while (!Queue.isEmpty()) {
        const qint64 Next = Queue.takeFirst();
        for (auto It = ParentOf.cbegin(); It != ParentOf.cend(); ++It)
            if (It.value() == Next) {
                Result.prepend(It.key());
                Queue.append(It.key());
            }
    }
    return Result;
}

// The root is signalled before its descendants are listed, and that list is taken once, so a child
// forked after the scan is not reached.
void SignalProcessTree(qint64 Pid, int Signal) {
    ::kill(pid_t(Pid), Signal);
    for (const qint64 Member : Descendants(Pid))
        ::kill(pid_t(Member), Signal);
}

// Zombies are skipped, so a group left only with processes nobody reaped counts as no longer
// running.
bool ProcessGroupRuns(qint64 Group) {
    for (const qint64 Pid : AllProcesses()) {
        const std::optional<TProcStat> Stat = ReadProcStat(Pid);
        if (Stat && Stat->Group == Group && !Stat->Zombie)
            return true;
    }
    return false;
}

// SIGTERM goes only to the direct child, and SIGKILL follows if it has not finished after 5 s. The
// QProcess is destroyed afterwards in every case.
void TChild::Stop() {
    if (!Process)
        return;
    if (Process->state() != QProcess::NotRunning) {
        // A paused server takes no SIGTERM until it goes on.
        SignalTree(SIGCONT);
        ::kill(static_cast<pid_t>(Process->processId()), SIGTERM);
        if (!Process->waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(Process->processId()), SIGKILL);
            Process->waitForFinished(5000);
        }
    }
    Process.reset();
}

TStartResult StartListening(TChild& Server, const QString& Program, const QStringList& Arguments,
                            const QString& LogFile, quint16 Port, const QString& Diagnostics) {
    if (!Server.Start(Program, Arguments, LogFile))
        return {false, Program + " did not start"};
    if (!TestSupport::WaitForPort("127.0.0.1", Port, 10000))
        return {false, Program + " does not listen: " + QString::fromUtf8(ReadFile(Diagnostics))};
    return {true, {}};
}

// Each @KEY@ is replaced in the order given: the pair ROOT and /tmp/x turns @ROOT@/lock into
// /tmp/x/lock. Only a missing fixture gives a failure.
TStartResult WriteConfiguration(const QString& Fixture, const QString& Target,
                                const QList<std::pair<QString, QString>>& Values) {
    QFile Template(TestSupport::FixturePath(Fixture));
    if (!Template.open(QIODevice::ReadOnly))
        return {false, "the configuration fixture " + Fixture + " is missing"};
    QString Text = QString::fromUtf8(Template.readAll());
    for (const auto& [Key, Value] : Values)
        Text.replace(QLatin1Char('@') + Key + QLatin1Char('@'), Value);
    WriteFile(Target, Text.toUtf8());
    return {true, {}};
}

// The text of the ns/mnt link names the mount namespace, so equal texts mean a shared one. A link
// that cannot be read leaves Own empty and gives false.
bool InPrivateMountNamespace() {
    const auto Namespace = [](const QByteArray& Process) {
        const QByteArray Path = "/proc/" + Process + "/ns/mnt";
        QByteArray Link(256, '\0');
        const ssize_t Length = ::readlink(Path.constData(), Link.data(), size_t(Link.size() - 1));
        return Length > 0 ? Link.left(Length) : QByteArray();
    };
    const QByteArray Own = Namespace("self");
    return !Own.isEmpty() && Own != Namespace(QByteArray::number(::getppid()));
}

// Base and the new folder are set to 0755 so that users other than the owner can enter them. Any
// folders in between that mkpath has to make keep their default mode.
QString MakeReadableFolder(const QTemporaryDir& Base, const QString& Name) {
    ::chmod(Base.path().toLocal8Bit().constData(), 0755);
    const QString Path = Base.filePath(Name);
    QDir().mkpath(Path);
    ::chmod(Path.toLocal8Bit().constData(), 0755);
    return Path;
}

// setpriv runs Command with OtherUser as real and effective user and group, and with no
// supplementary groups. XDG_RUNTIME_DIR is removed so the command does not use this process's
// runtime folder. Output goes straight to this process's channels. The result is true only for a
// normal exit with code 0 within 60 s.
bool RunAsOtherUser(const QStringList& Command, const QString& Home) {
    QProcess Process;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("HOME"), Home);
    Environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    Process.setProcessEnvironment(Environment);
    Process.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString Id = QString::number(OtherUser);
    Process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=" + Id, "--regid=" + Id, "--clear-groups", "--"} + Command);
    return Process.waitForFinished(60000) && Process.exitStatus() == QProcess::NormalExit &&
           Process.exitCode() == 0;
}

// Only a folder that is still a mount point is unmounted. If the other user's fusermount3 fails, a
// lazy umount2 from this process takes the mount off instead.
TOtherUsersMount::~TOtherUsersMount() {
    if (!Folder.isEmpty() && IsMountPoint(Folder) && !Unmount())
        ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH);
}

// The home, backing files and mount point are made readable under Base and given to OtherUser
// before rclone runs as that user. Source is passed as the mount's device name. IsMountPoint then
// checks that the mount is really in place.
TStartResult TOtherUsersMount::Mount(const QTemporaryDir& Base, const QString& Source) {
    if (!HaveProgram(QStringLiteral("setpriv")) || !HaveProgram(QStringLiteral("rclone")) ||
        !HaveProgram(QStringLiteral("fusermount3")))
        return {false, QStringLiteral("setpriv, rclone and fusermount3 are needed")};
    Home = MakeReadableFolder(Base, QStringLiteral("other user"));
    const QString Files = MakeReadableFolder(Base, QStringLiteral("other user/files"));
    Folder = MakeReadableFolder(Base, QStringLiteral("other user/mount"));
    for (const QString& Path : {Home, Files, Folder})
        if (::chown(QFile::encodeName(Path).constData(), OtherUser, OtherUser) != 0)
            return {false, QStringLiteral("cannot give %1 to the other user").arg(Path)};
    if (!RunAsOtherUser({QStringLiteral("rclone"), QStringLiteral("mount"), QStringLiteral(":local:") + Files,
                         Folder, QStringLiteral("--devname"), Source, QStringLiteral("--daemon"),
                         QStringLiteral("--config"), QString()},
                        Home) ||
        !IsMountPoint(Folder))
        return {false, QStringLiteral("the other user's rclone mount failed")};
    return {true, QString()};
}

// True only when fusermount3 succeeded and the folder is no longer listed as a mount point.
bool TOtherUsersMount::Unmount() {
    return RunAsOtherUser({QStringLiteral("fusermount3"), QStringLiteral("-u"), Folder}, Home) &&
           !IsMountPoint(Folder);
}

// Best effort with no result. Afterwards the file is set to 0644, whatever the umask gave, so that
// other users can read it.
void WriteFile(const QString& Path, const QByteArray& Content) {
    QFile File(Path);
    if (File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        File.write(Content);
    File.close();
    ::chmod(Path.toLocal8Bit().constData(), 0644);
}

// Dir holds the socket, log and configuration of the bus. The runtime folder is made 0700.
// Readiness is the socket file appearing within 5 s of the daemon starting. Only then is the
// address exported under the system or session variable, so QDBusConnection and child processes
// started later reach this bus.
TStartResult TSessionBus::Start(bool AsSystemBus) {
    if (!Dir.isValid())
        return {false, "no temporary folder"};
    if (!HaveProgram("dbus-daemon"))
        return {false, "dbus-daemon is missing"};
    const QString Runtime = RuntimeDir();
    const QString Home = Dir.filePath("home");
    QDir().mkpath(Runtime);
    QDir().mkpath(Home);
    ::chmod(Runtime.toLocal8Bit().constData(), 0700);
    if (!AsSystemBus) {
        // The daemons the bus starts (GVfs among them) take their folders from its environment.
        qputenv("XDG_RUNTIME_DIR", Runtime.toUtf8());
        qputenv("HOME", Home.toUtf8());
        // Only the GVfs daemon's own mounts: no disk or phone monitors.
        qputenv("GVFS_REMOTE_VOLUME_MONITOR_IGNORE", "1");
    }
    // GVfs is the one service the bus starts: no daemon of the machine's or a desktop's may
    // answer in place of a test's stand-in.
    const TestSupport::TBusConfiguration Configuration = TestSupport::WriteBusConfiguration(
        Dir.path(), AsSystemBus ? QStringList() : QStringList{QStringLiteral("org.gtk.vfs.Daemon")});
    if (!Configuration.ErrorText.isEmpty())
        return {false, Configuration.ErrorText};
    BusAddress = Configuration.Address;
    if (!Daemon.Start("dbus-daemon", Configuration.Arguments, Dir.filePath("bus.log")))
        return {false, "dbus-daemon did not start"};
    QDeadlineTimer Deadline(5000);
    while (!QFileInfo::exists(Dir.filePath("bus")) && !Deadline.hasExpired())
        QThread::msleep(10);
    if (!QFileInfo::exists(Dir.filePath("bus")))
        return {false,
                "the session bus did not come up: " + QString::fromUtf8(ReadFile(Dir.filePath("bus.log")))};
    // BusAddress was set before the daemon started, so Stop also cleans up after a start that
    // failed.
    qputenv(AsSystemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", BusAddress.toUtf8());
    SystemBus = AsSystemBus;
    return {true, {}};
}

// The portal registers on the session bus, so the bus is started first; the mock's output is
// dropped.
TStartResult StartSettingsPortal(TSessionBus& Bus, TChild& Portal) {
    const TStartResult Started = Bus.Start();
    if (!Started.Ok)
        return Started;
    if (!Portal.Start("/usr/bin/python3",
                      {"-m", "dbusmock", "--session", "org.freedesktop.portal.Desktop",
                       "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"},
                      "/dev/null"))
        return {false, "the settings portal did not start"};
    return {true, {}};
}

// Adds a Read method to the mock portal that returns Value as a UInt32 inside a variant. There are
// up to 100 tries, 50 ms apart, because the mock may not own its bus name yet.
bool AnswerColorScheme(int Value) {
    const QStringList Arguments = {
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.portal.Desktop",
        "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Mock.AddMethod",
        "string:org.freedesktop.portal.Settings",
        "string:Read",
        "string:ss",
        "string:v",
        QStringLiteral("string:ret = dbus.UInt32(%1, variant_level=1)").arg(Value)};
    for (int Try = 0; Try < 100; ++Try) {
        if (QProcess::execute(QStringLiteral("dbus-send"), Arguments) == 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Only a started bus, with a non-empty BusAddress, is stopped. Leftover processes are found by the
// bus address in their environment; each gets SIGTERM, up to 5 s to end, then SIGKILL.
void TSessionBus::Stop() {
    if (BusAddress.isEmpty())
        return;
    const QByteArray Entry =
        (SystemBus ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + BusAddress.toUtf8();
    // GVfs ends with its bus, and the FUSE bridge unmounts itself when it ends.
    Daemon.Stop();
    QList<pid_t> Left = ProcessesWithEnvironment(Entry);
    for (const pid_t Pid : Left)
        ::kill(Pid, SIGTERM);
    QDeadlineTimer Deadline(5000);
    while (!(Left = ProcessesWithEnvironment(Entry)).isEmpty() && !Deadline.hasExpired())
        QThread::msleep(20);
    for (const pid_t Pid : Left)
        ::kill(Pid, SIGKILL);
    // The FUSE folder under the runtime folder is detached if it is still mounted after its
    // processes were ended.
    const QString Bridge = RuntimeDir() + QStringLiteral("/gvfs");
    if (IsMountPoint(Bridge))
        ::umount2(Bridge.toLocal8Bit().constData(), MNT_DETACH);
    BusAddress.clear();
}

// Waits up to 10 s until the authority's name is owned on the bus (Owned) or no longer is; true
// when it came to that.
bool TPolkitAuthority::WaitForAuthorityName(bool Owned) {
    QDBusConnectionInterface* Names = QDBusConnection::systemBus().interface();
    if (!Names)
        return false;
    const QString Name = QStringLiteral("org.freedesktop.PolicyKit1");
    QDeadlineTimer Deadline(10000);
    // Polls every 20 ms. The final check decides, so a change that comes right at the deadline
    // still counts.
    while (Names->isServiceRegistered(Name) != Owned && !Deadline.hasExpired())
        QThread::msleep(20);
    return Names->isServiceRegistered(Name) == Owned;
}

// The private system bus is started once for each object, as BusStarted records. So after
// StopAuthority, Start brings back only the authority on the same bus. QDBusConnection::systemBus
// is used only after Bus.Start(true) has set DBUS_SYSTEM_BUS_ADDRESS.
TStartResult TPolkitAuthority::Start() {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ||
        !QFileInfo::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/__init__.py")))
        return {false, "python3-dbusmock is missing"};
    if (!BusStarted) {
        const TStartResult Started = Bus.Start(true);
        if (!Started.Ok)
            return Started;
        BusStarted = true;
    }
    // Debian's interpreter: a python3 earlier on the search path may lack Debian's modules.
    if (!Authority.Start(QStringLiteral("/usr/bin/python3"),
                         {"-m", "dbusmock", "--system", "--template", "polkitd"},
                         Dir.filePath("polkitd.log")))
        return {false, "the polkit authority did not start"};
    QDBusConnection SystemBus = QDBusConnection::systemBus();
    if (!SystemBus.isConnected())
        return {false, "no connection to the private system bus: " + SystemBus.lastError().message()};
    if (!WaitForAuthorityName(true))
        return {false, "the polkit authority did not come up: " +
                           QString::fromUtf8(ReadFile(Dir.filePath("polkitd.log")))};
    return {true, {}};
}

// Calls the mock's SetAllowed with the action ids. Only a method reply gives true; an error reply
// or no answer gives false.
bool TPolkitAuthority::Allow(const QStringList& Actions) {
    QDBusMessage Call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("SetAllowed"));
    Call << Actions;
    return QDBusConnection::systemBus().call(Call).type() == QDBusMessage::ReplyMessage;
}

// The bus stays up. This waits until the name is released, so a following Start or check sees the
// authority gone.
void TPolkitAuthority::StopAuthority() {
    Authority.Stop();
    WaitForAuthorityName(false);
}

// The authority goes first, then the bus that it uses.
void TPolkitAuthority::Stop() {
    Authority.Stop();
    Bus.Stop();
    BusStarted = false;
}

TSambaServer::TSambaServer() = default;

TSambaServer::~TSambaServer() {
    Stop();
}

// Makes the state folders and two shares, each with a hello.txt, under Root. It fills the fixture
// with the root, the user and a blank-separated port list: Port plus AlsoOn {1445} gives "<Port>
// 1445". Then it adds the user to the account database, gives smbpasswd the password twice on
// stdin, and waits for the main port.
TStartResult TSambaServer::Start(const QList<int>& AlsoOn) {
    for (const char* Program : {"smbd", "smbpasswd"})
        if (!HaveProgram(Program))
            return {false, QString::fromLatin1(Program) + " is missing"};
    const QString Root = MakeReadableFolder(Dir, "samba");
    for (const char* Sub : {"private", "lock", "state", "cache", "pid", "ncalrpc"})
        QDir().mkpath(Root + "/" + Sub);
    const QString PrivateShare = MakeReadableFolder(Dir, "samba/share-private");
    const QString PublicShare = MakeReadableFolder(Dir, "samba/share-public");
    WriteFile(PrivateShare + "/hello.txt", "private");
    WriteFile(PublicShare + "/hello.txt", "public");
    WriteFile(MakeReadableFolder(Dir, "samba/share-public/Sub") + "/hello.txt", "public sub");
    const QString Config = Root + "/smb.conf";
    QStringList Ports{QString::number(Port)};
    for (const int Other : AlsoOn)
        Ports << QString::number(Other);
    const TStartResult Written = WriteConfiguration(
        "e2e/smb.conf", Config, {{"ROOT", Root}, {"USER", User}, {"PORT", Ports.join(QLatin1Char(' '))}});
    if (!Written.Ok)
        return Written;
    // Samba's own password database is in the temporary folder, but it takes users only that the
    // system knows.
    Accounts = std::make_unique<TAccountDatabase>();
    const TStartResult Added = Accounts->Install({{User, QString(), QString()}});
    if (!Added.Ok)
        return Added;
    if (RunQuietly("smbpasswd", {"-c", Config, "-a", "-s", User},
                   (Password + "\n" + Password + "\n").toUtf8()) != 0)
        return {false, "smbpasswd failed"};
    return StartListening(Server, "smbd", {"--foreground", "--configfile=" + Config}, Root + "/smbd.out",
                          Port, Root + "/smbd.out");
}

// The server stops before its user account is removed with Accounts.
void TSambaServer::Stop() {
    Server.Stop();
    Accounts.reset();
}

// The anonymous folder and the empty folder go into the fixture as ANON and EMPTY, and the port as
// PORT.
TStartResult TFtpServer::Start() {
    if (!HaveProgram("vsftpd"))
        return {false, "vsftpd is missing"};
    const QString Root = MakeReadableFolder(Dir, "ftp");
    const QString Anonymous = MakeReadableFolder(Dir, "ftp/anon");
    const QString Empty = MakeReadableFolder(Dir, "ftp/empty");
    WriteFile(Anonymous + "/hello.txt", "ftp");
    WriteFile(MakeReadableFolder(Dir, "ftp/anon/pub") + "/hello.txt", "ftp");
    const QString Config = Root + "/vsftpd.conf";
    const TStartResult Written = WriteConfiguration(
        "e2e/vsftpd.conf", Config, {{"ANON", Anonymous}, {"EMPTY", Empty}, {"PORT", QString::number(Port)}});
    if (!Written.Ok)
        return Written;
    // vsftpd refuses a configuration file that others may write.
    ::chmod(Config.toLocal8Bit().constData(), 0600);
    return StartListening(Server, "vsftpd", {Config}, Root + "/vsftpd.out", Port, Root + "/vsftpd.out");
}

TStartResult TWebDavServer::Start() {
    if (!HaveProgram("rclone"))
        return {false, "rclone is missing"};
    const QString Root = MakeReadableFolder(Dir, "dav");
    const QString Served = MakeReadableFolder(Dir, "dav/served");
    WriteFile(Served + "/hello.txt", "webdav");
    WriteFile(MakeReadableFolder(Dir, "dav/served/sub") + "/hello.txt", "webdav");
    // rclone wants a configuration file even when it uses none.
    WriteFile(Root + "/rclone.conf", "");
    return StartListening(Server, "rclone",
                          {"serve", "webdav", Served, "--addr", "127.0.0.1:" + QString::number(Port),
                           "--user", User, "--pass", Password, "--config", Root + "/rclone.conf"},
                          Root + "/rclone.out", Port, Root + "/rclone.out");
}

// rpcbind has to listen on port 111 before ganesha starts, because readiness below is judged from
// rpcinfo's listing.
TStartResult TNfsServer::Start() {
    for (const char* Program : {"rpcbind", "rpcinfo", "ganesha.nfsd"})
        if (!HaveProgram(Program))
            return {false, QString::fromLatin1(Program) + " is missing"};
    const QString Root = MakeReadableFolder(Dir, "nfs");
    const QString Exported = MakeReadableFolder(Dir, "nfs/export");
    MakeReadableFolder(Dir, "nfs/recovery");
    WriteFile(Exported + "/hello.txt", "nfs");
    const QString Config = Root + "/ganesha.conf";
    const TStartResult Written = WriteConfiguration("e2e/ganesha.conf", Config, {{"ROOT", Root}});
    if (!Written.Ok)
        return Written;
    const TStartResult Bound =
        StartListening(Rpcbind, "rpcbind", {"-f", "-w"}, Root + "/rpcbind.out", 111, Root + "/rpcbind.out");
    if (!Bound.Ok)
        return Bound;
    if (!Ganesha.Start("ganesha.nfsd",
                       {"-F", "-f", Config, "-L", Root + "/ganesha.log", "-p", Root + "/ganesha.pid"},
                       Root + "/ganesha.out"))
        return {false, "ganesha.nfsd did not start"};
    // Ready once rpcinfo lists mountd and port 2049 accepts a connection. If ganesha ends, the
    // wait stops early; otherwise it gives up after 20 s. Either way, ganesha's log goes into the
    // failure text.
    QDeadlineTimer Deadline(20000);
    while (!Deadline.hasExpired()) {
        QProcess Info;
        Info.start(FindProgramAnywhere("rpcinfo"), {"-p", "127.0.0.1"});
        Info.waitForFinished(5000);
        if (Info.readAllStandardOutput().contains("mountd") &&
            TestSupport::WaitForPort("127.0.0.1", 2049, 100))
            return {true, {}};
        if (!Ganesha.IsRunning())
            break;
        QThread::msleep(100);
    }
    return {false, "ganesha did not register its mount service: " +
                       QString::fromUtf8(ReadFile(Root + "/ganesha.log"))};
}

// Ganesha is stopped first, while rpcbind still runs.
void TNfsServer::Stop() {
    Ganesha.Stop();
    Rpcbind.Stop();
}

} // namespace E2E
