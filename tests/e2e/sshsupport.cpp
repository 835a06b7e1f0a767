/*
 * Sets up throwaway sshd and X servers for tests and scans running processes. TSSHServer::Start
 * checks for the ssh tools and builds its folders inside the temporary Dir. It installs two
 * accounts through Accounts, generates a client key and a host key, and lets KeyUser and this
 * process's account log in with that key. It then writes sshd_config and starts sshd. Stop kills
 * sshd's descendants before sshd itself, then removes the accounts. TXDisplay points DISPLAY at
 * its Xvfb while running and restores the earlier value on Stop.
 */
#include "sshsupport.h"

#include "processscan.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace E2E {

namespace {

// The file is written first and only then narrowed with chmod, whose result is not checked.
void WriteMode(const QString& Path, const QByteArray& Content, mode_t Mode) {
    WriteFile(Path, Content);
    ::chmod(QFile::encodeName(Path).constData(), Mode);
}

} // namespace

QString TSSHServer::HomeOf(const QString& User) const {
    return Dir.filePath(QStringLiteral("home-") + User);
}

QString TSSHServer::LocalAccount() {
    const passwd* Account = ::getpwuid(::getuid());
    return Account ? QString::fromLocal8Bit(Account->pw_name) : QString();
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
    const QString Keys = MakeReadableFolder(Dir, QStringLiteral("keys"));
    // The client home and its .ssh folder are limited to their owner.
    QDir().mkpath(ClientHome() + QStringLiteral("/.ssh"));
    ::chmod(QFile::encodeName(ClientHome()).constData(), 0700);
    ::chmod(QFile::encodeName(ClientHome() + QStringLiteral("/.ssh")).constData(), 0700);
    for (const QString& User : {KeyUser, PasswordUser})
        WriteFile(MakeReadableFolder(Dir, QStringLiteral("home-") + User) + QStringLiteral("/hello.txt"),
                  User.toUtf8());
    // Both homes made above and ClientHome go to the account database. A failure is returned as it
    // is, before any key exists.
    const TStartResult Added = Accounts.Install(
        {{KeyUser, QString(), HomeOf(KeyUser)}, {PasswordUser, Password, HomeOf(PasswordUser)}},
        ClientHome());
    if (!Added.Ok)
        return Added;

    const QString Key = ClientHome() + QStringLiteral("/.ssh/id_ed25519");
    const QString HostKey = Dir.filePath(QStringLiteral("hostkey"));
    // -N "" makes both keys without a passphrase. ssh-keygen also writes Key.pub, which is read
    // below.
    if (RunQuietly(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", Key}) != 0 ||
        RunQuietly(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", HostKey}) != 0)
        return {false, "ssh-keygen failed"};
    if (LocalAccount().isEmpty())
        return {false, "this process's account has no name"};
    // Both files hold the same client public key, named <user>.keys to match the
    // AuthorizedKeysFile pattern %6/%u.keys.
    for (const QString& User : {KeyUser, LocalAccount()})
        WriteMode(Keys + QLatin1Char('/') + User + QStringLiteral(".keys"),
                  ReadFile(Key + QStringLiteral(".pub")), 0644);
    WriteFile(ClientHome() + QStringLiteral("/hello.txt"), LocalAccount().toUtf8());
    // sshd's unprivileged part runs in this empty folder; /run is the test run's own.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    ::chmod("/run/sshd", 0755);

    const QString Config = Dir.filePath(QStringLiteral("sshd_config"));
    // arg fills placeholders in order of their number, not their position: Port fills %1, then
    // HostKey %2, the pid file %3, KeyUser %4, PasswordUser %5, Keys %6 and LocalAccount() %7.
    // StrictModes no makes sshd accept key files and homes whose modes it would otherwise reject.
    WriteMode(Config,
              QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\n"
                             "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\n"
                             "StrictModes no\nPermitRootLogin prohibit-password\nAllowUsers %4 %5 %7\n"
                             "AuthorizedKeysFile %6/%u.keys .ssh/authorized_keys\nLogLevel VERBOSE\n"
                             "Subsystem sftp internal-sftp\n")
                  .arg(Port)
                  .arg(HostKey, Dir.filePath(QStringLiteral("sshd.pid")), KeyUser, PasswordUser, Keys,
                       LocalAccount())
                  .toUtf8(),
              0600);
    // -D keeps sshd in the foreground so that Server is the sshd process itself; -E sends its log
    // to LogPath().
    return StartListening(Server, QStringLiteral("sshd"), {"-D", "-f", Config, "-E", LogPath()},
                          Dir.filePath(QStringLiteral("sshd.out")), Port, LogPath());
}

void TSSHServer::Stop() {
    // Sessions outlive the listener: they go first.
    if (Server.IsRunning())
        for (const qint64 Pid : Descendants(Server.Pid()))
            ::kill(pid_t(Pid), SIGKILL);
    Server.Stop();
    // Accounts are removed only after sshd and its sessions are gone.
    Accounts.Remove();
}

TStartResult TXDisplay::Start() {
    // Calling Start again first tears down any running display and restores the earlier DISPLAY.
    Stop();
    Server = std::make_unique<TXvfb>();
    if (!Server->Running()) {
        const QString Reason = Server->ErrorText();
        Server.reset();
        return {false, Reason};
    }
    // DISPLAY is saved only once Xvfb is running, so a failed start leaves it untouched.
    OldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", Server->DisplayName().toLatin1());
    return {true, {}};
}

void TXDisplay::Stop() {
    if (!Server)
        return;
    // When there is no server, Stop returns above and DISPLAY stays as it is.
    Server.reset();
    qputenv("DISPLAY", OldDisplay);
}

QList<qint64> ProcessesWithArgument(const QString& Argument) {
    QList<qint64> Pids;
    // Only processes of this process's real user id are searched.
    for (const TProcessInfo& Process : ListProcessesOfUser(::getuid()))
        if (Process.Arguments.contains(Argument))
            Pids << Process.Pid;
    return Pids;
}

bool AnyProcessArgumentContains(const QString& Text) {
    // Walks /proc entries of every user and skips names that are not numbers. Arguments are joined
    // with line feeds, so a Text containing a line feed can match across neighbouring arguments.
    for (const QString& Name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Ok = false;
        const pid_t Pid = Name.toInt(&Ok);
        if (Ok && ProcessArguments(Pid).join(QLatin1Char('\n')).contains(Text))
            return true;
    }
    return false;
}

} // namespace E2E
