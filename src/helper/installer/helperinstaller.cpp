/*
 * Installs the privileged helper from its executable image, running as root. The helper image is
 * read whole with root's rights and the application's image with its user's rights. The two
 * property lists embedded as ELF sections are then checked against each other, and the helper's
 * SHA-256 is compared with the expected digest. The helper, the authorised-client record and two
 * systemd units are written below Root in one transaction. Then either systemctl reloads, enables
 * and restarts the units, or, without a running systemd, the helper is forked as a daemon. The
 * transaction is finished only after the start succeeds; otherwise it is rolled back and the
 * earlier helper is restarted.
 */
#include "helperinstaller.h"

#include "authorizedclient.h"
#include "elfsections.h"
#include "helperprotocol.h"
#include "messageport.h"
#include "plistreader.h"
#include "processrunner.h"
#include "rootfiles.h"
#include "shellquote.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Long enough for a busy machine: the wait ends as soon as the helper answers.
constexpr int StartWaitMs = 10000;
// How long StopDirectHelper waits after SIGTERM, polling every 20 ms, before it sends SIGKILL.
constexpr int StopWaitMs = 3000;

// Joins Root and an absolute path of the installed system; an empty Root or "/" leaves Path as it
// is. For example, Root "/tmp/t" and "/run/x.sock" give "/tmp/t//run/x.sock", which cleanPath
// turns into "/tmp/t/run/x.sock".
QString Under(const QString& Root, const QString& Path) {
    if (Root.isEmpty() || Root == QLatin1String("/"))
        return Path;
    return QDir::cleanPath(Root + QLatin1Char('/') + Path);
}

// Sets the message only when ErrorText is non-null, so rollback steps can pass nullptr and keep
// the first error. It always returns false, so callers can write return Fail(...).
bool Fail(QString* ErrorText, const QString& Text) {
    if (ErrorText)
        *ErrorText = Text;
    return false;
}

// The first character must be a letter or digit, and the rest letters, digits, '.', '_' or '-'. No
// slash can appear and an empty or dot-led name never matches, so the label is usable as a single
// file name.
bool IsPlainLabel(const QString& Label) {
    static const QRegularExpression Plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return Plain.match(Label).hasMatch();
}

// The image open at Fd, read once and whole: what is checked is what gets installed, even when
// the file changes meanwhile. What names the file in messages ("The helper at /x").
bool ReadImageFrom(int Fd, const QString& What, QByteArray* Image, QString* ErrorText) {
    // Each result of ReadPlainFile gets its own message; only Failed falls through to the errno
    // text below.
    switch (ReadPlainFile(Fd, ProgramImageLimit, Image)) {
    case TReadResult::Read:
        return true;
    case TReadResult::NotPlain:
        return Fail(ErrorText, What + QStringLiteral(" is not a plain file"));
    case TReadResult::TooLarge:
        return Fail(ErrorText, What + QStringLiteral(" is larger than %1 MB, more than any program of ours")
                                          .arg(ProgramImageLimit >> 20));
    case TReadResult::Failed:
        break;
    }
    return Fail(ErrorText,
                What + QStringLiteral(" cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno)));
}

// O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link. O_NONBLOCK
// keeps a FIFO from blocking the open, O_NOCTTY keeps a terminal from becoming the controlling
// one, and O_CLOEXEC keeps the descriptor out of started programs.
constexpr int ImageOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// An image that root may read wherever it is, such as the helper beside the installer. Thing
// names it in messages ("helper").
bool ReadImage(const QString& Path, const QString& Thing, QByteArray* Image, QString* ErrorText) {
    const int Fd = ::open(QFile::encodeName(Path).constData(), ImageOpenFlags);
    const QString What = QStringLiteral("The ") + Thing + QStringLiteral(" at ") + Path;
    if (Fd < 0) {
        // The open error picks the message: ENOENT reads as missing, ELOOP as a link, anything
        // else with its strerror text.
        const int Error = errno;
        if (Error == ENOENT)
            return Fail(ErrorText, QStringLiteral("There is no ") + Thing + QStringLiteral(" at ") + Path);
        return Fail(ErrorText, What + (Error == ELOOP ? QStringLiteral(" is a symbolic link")
                                                      : QStringLiteral(" cannot be opened: ") +
                                                            QString::fromLocal8Bit(std::strerror(Error))));
    }
    // The descriptor is closed whether or not the read succeeded.
    const bool Read = ReadImageFrom(Fd, What, Image, ErrorText);
    ::close(Fd);
    return Read;
}

// Opens Path with the rights of the user Uid alone (their ids and groups), so that root shows
// them nothing of a file they could not open themselves; -1 with errno (ESRCH: no such user).
int OpenAsUser(const QByteArray& Path, uid_t Uid) {
    // getpwuid_r is retried with a doubled buffer while it reports ERANGE, from 16 KiB up to at
    // most 1 MiB. Any other failure, or no entry, is reported as ESRCH.
    passwd Entry;
    passwd* Found = nullptr;
    std::vector<char> Strings(16384);
    int Looked;
    while ((Looked = ::getpwuid_r(Uid, &Entry, Strings.data(), Strings.size(), &Found)) == ERANGE &&
           Strings.size() < (1U << 20))
        Strings.resize(Strings.size() * 2);
    if (Looked != 0 || !Found) {
        errno = ESRCH;
        return -1;
    }
    // getgrouplist returns -1 when Count is too small and writes the needed size into Count; the
    // vector grows to that size and the call is repeated. Afterwards it is trimmed to the real
    // count.
    int Count = 64;
    std::vector<gid_t> Groups(static_cast<size_t>(Count));
    while (::getgrouplist(Entry.pw_name, Entry.pw_gid, Groups.data(), &Count) < 0)
        Groups.resize(size_t(Count));
    Groups.resize(size_t(Count));
    // Root's own supplementary groups and effective gid are saved first so that they can be
    // restored after the open.
    const int OwnCount = ::getgroups(0, nullptr);
    std::vector<gid_t> OwnGroups(size_t(std::max(OwnCount, 0)));
    const gid_t OwnGid = ::getegid();
    if (OwnCount < 0 || ::getgroups(OwnCount, OwnGroups.data()) != OwnCount)
        return -1;
    // EPERM stands when switching to the user fails, so the caller sees a permission error rather
    // than a stale errno.
    int Fd = -1;
    int Error = EPERM;
    // The groups and gid change while the effective uid is still 0, since the user could not
    // change them afterwards. For the same reason the restore below sets euid 0 first.
    if (::setgroups(Groups.size(), Groups.data()) == 0 && ::setegid(Entry.pw_gid) == 0 &&
        ::seteuid(Uid) == 0) {
        Fd = ::open(Path.constData(), ImageOpenFlags);
        Error = errno;
    }
    // Root, partly the user, must never go on.
    if (::seteuid(0) != 0 || ::setegid(OwnGid) != 0 || ::setgroups(OwnGroups.size(), OwnGroups.data()) != 0)
        std::abort();
    // The open's errno is put back after the restore calls, which may have changed it.
    errno = Error;
    return Fd;
}

// The application's image, read as its user may read it, and the name of the file read. Whether
// a file exists where the user may not look is not told: missing and unreadable are one answer.
bool ReadClientImage(const THelperInstallOptions& Options, QString* Client, QByteArray* Image,
                     QString* ErrorText) {
    const QString& Named = Options.ClientExecutable;
    const QString NotExecutable = QStringLiteral("The application is not an executable file: ") + Named;
    // Only an absolute name without control characters is opened; a relative one would depend on
    // root's working folder.
    if (!Named.startsWith(QLatin1Char('/')) || HasControlCharacter(Named))
        return Fail(ErrorText, NotExecutable);
    // uid_t(-1) is the default in THelperInstallOptions and means no user was given.
    if (Options.ClientUid == uid_t(-1))
        return Fail(ErrorText, QStringLiteral("The application's user is unknown"));
    const int Fd = OpenAsUser(QFile::encodeName(Named), Options.ClientUid);
    if (Fd < 0) {
        if (errno == ESRCH)
            return Fail(ErrorText,
                        QStringLiteral("The application's user %1 has no account").arg(Options.ClientUid));
        if (errno == ELOOP)
            return Fail(ErrorText, QStringLiteral("The application at ") + Named +
                                       QStringLiteral(" is a symbolic link"));
        return Fail(ErrorText,
                    QStringLiteral("The application is missing or its user cannot read it: ") + Named);
    }
    struct stat S;
    // Only a regular file with no execute bit at all is refused here. Anything else, including a
    // failed fstat, goes to ReadImageFrom, which rejects files that are not plain.
    bool Ok = ::fstat(Fd, &S) == 0 && S_ISREG(S.st_mode) && !(S.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
                  ? Fail(ErrorText, NotExecutable)
                  : ReadImageFrom(Fd, QStringLiteral("The application at ") + Named, Image, ErrorText);
    // The helper will know the program by the name of the file that was read, wherever the name
    // given led.
    *Client = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(Fd));
    ::close(Fd);
    // The resolved name must be absolute and free of control characters. It must also not carry
    // the kernel's " (deleted)" mark for a file unlinked after it was opened.
    if (Ok && (!Client->startsWith(QLatin1Char('/')) || HasControlCharacter(*Client) ||
               Client->endsWith(QLatin1String(" (deleted)"))))
        Ok = Fail(ErrorText, NotExecutable);
    return Ok;
}

// Finds the named ELF section in the image and parses it as a property list, whose top level must
// be a dictionary. What names the list in messages.
bool ReadPlistSection(const QByteArray& Image, const QString& Executable, const char* Section,
                      const QString& What, QVariantMap* Map, QString* ErrorText) {
    const std::optional<QByteArray> Text = ElfSection(Image, Section);
    if (!Text)
        return Fail(ErrorText, Executable + QStringLiteral(" carries no ") + What);
    QVariant Value;
    QString Error;
    if (!ReadPropertyList(*Text, &Value, &Error) || Value.typeId() != QMetaType::QVariantMap)
        return Fail(ErrorText, QStringLiteral("The ") + What + QStringLiteral(" of ") + Executable +
                                   QStringLiteral(" cannot be read: ") + Error);
    *Map = Value.toMap();
    return true;
}

// Only a string value counts; a missing key or any other type gives an empty string, so, for
// example, a numeric Label never matches a label.
QString StringOf(const QVariantMap& Map, const QString& Key) {
    const QVariant V = Map.value(Key);
    return V.typeId() == QMetaType::QString ? V.toString() : QString();
}

// Declared here and defined further down, after the public functions that call them.
bool ReadHelperJobFrom(const QByteArray& Image, const QString& HelperExecutable, QVariantMap* Info,
                       TLaunchdJob* Job, QString* ErrorText);
bool CheckClientImage(const QByteArray& Image, const QString& ClientExecutable, const QVariantMap& HelperInfo,
                      const TLaunchdJob& Job, QString* ErrorText);

// The service manager of the tree being installed into, by its path there: never one that a
// search path picks.
bool RunSystemctl(const QString& Root, const QStringList& Arguments, QString* ErrorText) {
    // The message carries stderr then stdout, and falls back to the runner's own error text when
    // the process wrote nothing.
    const TProcessResult Run =
        RunProcess(Under(Root, QStringLiteral("/usr/bin/systemctl")), Arguments, 90000);
    if (Run.Succeeded())
        return true;
    QString Why = QString::fromUtf8(Run.ErrorOutput + Run.Output).trimmed();
    if (Why.isEmpty())
        Why = Run.ErrorText;
    return Fail(ErrorText,
                QStringLiteral("systemctl ") + Arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") + Why);
}

// An unreadable /proc/<pid>/stat means no such process. The state letter follows the ") " that
// ends the command name, and the name may itself hold ')', hence lastIndexOf. In "12 (a) b) S 1",
// the last ')' is followed by " S". A zombie ("Z") counts as gone.
bool ProcessGone(pid_t Pid) {
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!Stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray Line = Stat.readAll();
    const qsizetype Close = Line.lastIndexOf(')');
    return Close < 0 || Line.mid(Close + 2, 1) == "Z";
}

// A helper that an earlier installation started directly is stopped before the new one starts.
void StopDirectHelper(TRootTree& Tree, const QString& PidFile, const QString& Installed) {
    QByteArray Text;
    if (!Tree.ReadFile(PidFile, 64, &Text))
        return;
    bool Ok = false;
    const pid_t Pid = pid_t(Text.trimmed().toLongLong(&Ok));
    // Pids 0 and 1 are refused, so kill never reaches the whole process group or init.
    if (!Ok || Pid <= 1)
        return;
    // The process is signalled only when its executable is the installed helper, or that path
    // marked deleted after an earlier installation replaced it. A pid reused by another program is
    // left alone.
    const QString Running = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(Pid));
    if (Running != Installed && Running != Installed + QStringLiteral(" (deleted)"))
        return;
    ::kill(Pid, SIGTERM);
    QElapsedTimer Clock;
    Clock.start();
    while (!ProcessGone(Pid) && Clock.elapsed() < StopWaitMs)
        QThread::msleep(20);
    if (!ProcessGone(Pid))
        ::kill(Pid, SIGKILL);
}

// One setrlimit setting: the resource and its soft and hard limits.
struct TLimit {
    int Resource;
    rlim_t Soft, Hard;
};

// What a daemon that the service manager starts gets, whatever the limits of whoever ran us.
constexpr TLimit DefaultLimits[] = {
    {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_STACK, 8 << 20, RLIM_INFINITY},
    {RLIMIT_CORE, 0, RLIM_INFINITY},
    {RLIMIT_RSS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_NOFILE, 1024, 524288},
    {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_MEMLOCK, 8 << 20, 8 << 20},
    {RLIMIT_LOCKS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_MSGQUEUE, 819200, 819200},
    {RLIMIT_NICE, 0, 0},
    {RLIMIT_RTPRIO, 0, 0},
    {RLIMIT_RTTIME, RLIM_INFINITY, RLIM_INFINITY},
};

// The kernel gives its first process half of its thread limit as the limits of processes and of
// pending signals, and every service inherits them from there. Only calls that are safe between
// fork and exec.
rlim_t FirstProcessLimit() {
    // Reads at most 32 bytes and adds up the leading decimal digits. For example, "126903\n" gives
    // 126903, and half of that is 63451. A failed open or read leaves Length at -1, so no digit is
    // read.
    char Text[32];
    const int Fd = ::open("/proc/sys/kernel/threads-max", O_RDONLY | O_CLOEXEC);
    const ssize_t Length = Fd < 0 ? -1 : ::read(Fd, Text, sizeof Text);
    if (Fd >= 0)
        ::close(Fd);
    rlim_t Threads = 0;
    for (ssize_t I = 0; I < Length && Text[I] >= '0' && Text[I] <= '9'; ++I)
        Threads = Threads * 10 + rlim_t(Text[I] - '0');
    // Without /proc the kernel's value is unknown: no limit at all stands in for it, never the caller's.
    return Threads >= 2 ? Threads / 2 : RLIM_INFINITY;
}

// Between fork and exec of the daemon: nothing blocked or ignored, default limits and priority.
void UseDaemonDefaults() {
    // An empty signal mask is set first, because a blocked set is inherited across exec.
    sigset_t None;
    sigemptyset(&None);
    ::sigprocmask(SIG_SETMASK, &None, nullptr);
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    // Ignored dispositions survive exec, so every signal is reset to its default. SIGKILL and
    // SIGSTOP cannot be changed and are skipped.
    for (int S = 1; S < NSIG; ++S)
        if (S != SIGKILL && S != SIGSTOP)
            ::sigaction(S, &Default, nullptr);
    UseDefaultLimits();
    ::setpriority(PRIO_PROCESS, 0, 0);
}

bool StartDirectHelper(TRootTree& Tree, const THelperInstallOptions& Options, const TLaunchdJob& Job,
                       QString* ErrorText) {
    // Installed and Socket are real paths below Root, while the Tree calls take paths of the
    // installed system.
    const QString Installed = Under(Options.Root, InstalledHelperPath(Job.Label));
    const QString Socket = Under(Options.Root, InstalledSocketPath(Job.Label));
    // The socket folder is made, and the places of the pid file and both logs are prepared, before
    // anything is stopped or started.
    if (Tree.Folder(QFileInfo(InstalledSocketPath(Job.Label)).path(), true, ErrorText) < 0 ||
        Tree.PlaceFor(PidFilePath(Job.Label), nullptr, ErrorText) < 0 ||
        Tree.PlaceFor(Job.StandardOutPath, nullptr, ErrorText) < 0 ||
        Tree.PlaceFor(Job.StandardErrorPath, nullptr, ErrorText) < 0)
        return false;
    // Any helper an earlier direct start left running is stopped before the logs are opened and
    // the new one is forked.
    StopDirectHelper(Tree, PidFilePath(Job.Label), Installed);
    const int Out = Tree.OpenForAppend(Job.StandardOutPath, 0644, ErrorText);
    if (Out < 0)
        return false;
    const int Err = Tree.OpenForAppend(Job.StandardErrorPath, 0644, ErrorText);
    if (Err < 0) {
        ::close(Out);
        return false;
    }

    // Everything the child needs is made before it is forked.
    std::vector<std::string> Env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LC_ALL=C"};
    // When Root is not "/", the helper is told where its socket folder and the authorised-client
    // file lie below Root.
    if (Under(Options.Root, QStringLiteral("/run")) != QLatin1String("/run")) {
        Env.push_back("DROVANA_MESSAGE_PORT_DIR=" +
                      QFile::encodeName(QFileInfo(Socket).absolutePath()).toStdString());
        Env.push_back("DROVANA_HELPER_CLIENT_FILE=" +
                      QFile::encodeName(Under(Options.Root, AuthorizedClientFile())).toStdString());
    }
    // The pointers point into Env's strings. They stay valid in the forked child, which shares a
    // copy of this memory until execve.
    std::vector<char*> EnvPointers;
    for (std::string& E : Env)
        EnvPointers.push_back(E.data());
    EnvPointers.push_back(nullptr);
    const std::string Program = QFile::encodeName(Installed).toStdString();
    char* Argv[] = {const_cast<char*>(Program.c_str()), nullptr};

    // The pipe carries the daemon's pid back from the intermediate child. O_CLOEXEC keeps the
    // write end out of the daemon once it executes the helper.
    int PidPipe[2];
    if (::pipe2(PidPipe, O_CLOEXEC) != 0) {
        ::close(Out);
        ::close(Err);
        return Fail(ErrorText, QStringLiteral("Cannot start the helper: no pipe"));
    }
    // Two forks: the first child starts a new session and forks the daemon, then exits at once.
    // The daemon is therefore no child of the installer.
    const pid_t Child = ::fork();
    if (Child < 0) {
        ::close(PidPipe[0]);
        ::close(PidPipe[1]);
        ::close(Out);
        ::close(Err);
        return Fail(ErrorText, QStringLiteral("Cannot start the helper: fork failed"));
    }
    if (Child == 0) {
        // Detached from the installer's session, so that pkexec's end does not end the helper.
        ::setsid();
        const pid_t Daemon = ::fork();
        if (Daemon == 0) {
            // stdin comes from /dev/null and stdout and stderr go to the logs; any failure here
            // ends the daemon with 127 before exec.
            const int In = ::open("/dev/null", O_RDONLY);
            if (In < 0 || ::dup2(In, STDIN_FILENO) < 0 || ::dup2(Out, STDOUT_FILENO) < 0 ||
                ::dup2(Err, STDERR_FILENO) < 0)
                ::_exit(127);
            ::close_range(3, ~0U, 0);
            UseDaemonDefaults();
            // Working in "/" keeps the daemon from holding the installer's folder busy.
            if (::chdir("/") != 0)
                ::_exit(127);
            ::execve(Program.c_str(), Argv, EnvPointers.data());
            ::_exit(127);
        }
        // The intermediate child reports the daemon's pid, or -1 when that fork failed. It exits 0
        // only when the whole pid was written and it is positive.
        const ssize_t Written = ::write(PidPipe[1], &Daemon, sizeof Daemon);
        ::_exit(Written == sizeof Daemon && Daemon > 0 ? 0 : 1);
    }
    ::close(PidPipe[1]);
    ::close(Out);
    ::close(Err);
    // The write end was closed above, so if the child dies without writing, the read returns 0
    // instead of waiting forever.
    pid_t Daemon = -1;
    const ssize_t Read = ::read(PidPipe[0], &Daemon, sizeof Daemon);
    ::close(PidPipe[0]);
    int Status = 0;
    // The intermediate child is reaped, retrying when a signal interrupts the wait.
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    if (Read != sizeof Daemon || Daemon <= 0)
        return Fail(ErrorText, QStringLiteral("Cannot start the helper"));
    // The pid file is written through its own transaction and kept with Finish, so the next
    // installation can find this daemon.
    TInstallTransaction PidFile(Tree);
    if (!PidFile.Prepare({{PidFilePath(Job.Label), QByteArray::number(Daemon) + "\n", 0644}}, ErrorText) ||
        !PidFile.Commit(ErrorText)) {
        // A helper that no pid file names could never be stopped by the next installation.
        ::kill(Daemon, SIGKILL);
        return false;
    }
    PidFile.Finish();

    // The daemon is polled every 20 ms for up to StartWaitMs. It succeeds as soon as its socket
    // accepts a port, and stops early if the daemon has exited.
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < StartWaitMs) {
        if (TRemoteMessagePort::CreateAt(Socket))
            return true;
        if (ProcessGone(Daemon))
            break;
        QThread::msleep(20);
    }
    // The installation is undone; no helper of it may go on running.
    if (!ProcessGone(Daemon))
        ::kill(Daemon, SIGKILL);
    return Fail(ErrorText, QStringLiteral("The helper did not open its message port; see ") +
                               Tree.Shown(Job.StandardErrorPath));
}

} // namespace

// These paths belong to the installed system; callers add Root with Under or hand them to
// TRootTree. A label "a.b" gives "/usr/local/libexec/a.b".
QString InstalledHelperPath(const QString& Label) {
    return QStringLiteral("/usr/local/libexec/") + Label;
}

QString ServiceUnitPath(const QString& Label, const QString& Suffix) {
    return QStringLiteral("/etc/systemd/system/") + Label + Suffix;
}

QString PidFilePath(const QString& Label) {
    return QStringLiteral("/run/") + Label + QStringLiteral(".pid");
}

QString InstalledSocketPath(const QString& Label) {
    return QStringLiteral("/run/") + Label + QStringLiteral(".sock");
}

// The quoted text after a leading identifier keyword is captured. For example, 'identifier "x.y"
// and anchor' gives "x.y"; with no match, the result is an empty string.
QString RequirementIdentifier(const QString& Requirement) {
    static const QRegularExpression Identifier(QStringLiteral("^\\s*identifier\\s+\"([^\"]+)\""));
    return Identifier.match(Requirement).captured(1);
}

bool ReadHelperJob(const QString& HelperExecutable, QVariantMap* Info, TLaunchdJob* Job, QString* ErrorText) {
    QByteArray Image;
    return ReadImage(HelperExecutable, QStringLiteral("helper"), &Image, ErrorText) &&
           ReadHelperJobFrom(Image, HelperExecutable, Info, Job, ErrorText);
}

namespace {

// Both sections must parse. The label must equal HelperLabel and CFBundleIdentifier and be plain,
// because it becomes part of file and unit names.
bool ReadHelperJobFrom(const QByteArray& Image, const QString& HelperExecutable, QVariantMap* Info,
                       TLaunchdJob* Job, QString* ErrorText) {
    QVariantMap Launchd;
    if (!ReadPlistSection(Image, HelperExecutable, InfoPlistSection, QStringLiteral("Info property list"),
                          Info, ErrorText) ||
        !ReadPlistSection(Image, HelperExecutable, LaunchdPlistSection,
                          QStringLiteral("launchd property list"), &Launchd, ErrorText))
        return false;
    TLaunchdJob Result;
    Result.Label = StringOf(Launchd, QStringLiteral("Label"));
    const QString Identifier = StringOf(*Info, QStringLiteral("CFBundleIdentifier"));
    if (Result.Label != QLatin1String(HelperLabel) || Identifier != Result.Label ||
        !IsPlainLabel(Result.Label))
        return Fail(ErrorText, QStringLiteral("The helper's label (") + Result.Label +
                                   QStringLiteral(") and identifier (") + Identifier +
                                   QStringLiteral(") must both be ") + QLatin1String(HelperLabel));
    // MachServices must be a dictionary with exactly one entry, keyed by the label and set to
    // true.
    const QVariantMap Services = Launchd.value(QStringLiteral("MachServices")).toMap();
    if (Services.size() != 1 || Services.firstKey() != Result.Label || !Services.first().toBool())
        return Fail(ErrorText,
                    QStringLiteral("The helper must offer exactly one message port, named ") + Result.Label);
    Result.MachService = Services.firstKey();
    for (const QVariant& A : Launchd.value(QStringLiteral("ProgramArguments")).toList())
        Result.ProgramArguments << A.toString();
    Result.RunAtLoad = Launchd.value(QStringLiteral("RunAtLoad")).toBool();
    Result.StandardOutPath = StringOf(Launchd, QStringLiteral("StandardOutPath"));
    Result.StandardErrorPath = StringOf(Launchd, QStringLiteral("StandardErrorPath"));
    // Both output paths must be plain names directly in /var/log/; a missing key gives an empty
    // string, which fails.
    for (const QString& Path : {Result.StandardOutPath, Result.StandardErrorPath})
        if (!IsHelperLogPath(Path))
            return Fail(ErrorText, QStringLiteral("The helper's output files must be absolute paths of plain "
                                                  "files in /var/log/, not ") +
                                       Path);
    *Job = Result;
    return true;
}

} // namespace

// Reads the application with root's rights; InstallHelper instead uses ReadClientImage, which
// opens it as the application's user.
bool CheckClient(const QString& ClientExecutable, const QVariantMap& HelperInfo, const TLaunchdJob& Job,
                 QString* ErrorText) {
    QByteArray Image;
    return ReadImage(ClientExecutable, QStringLiteral("application"), &Image, ErrorText) &&
           CheckClientImage(Image, ClientExecutable, HelperInfo, Job, ErrorText);
}

namespace {

bool CheckClientImage(const QByteArray& Image, const QString& ClientExecutable, const QVariantMap& HelperInfo,
                      const TLaunchdJob& Job, QString* ErrorText) {
    // Requirement strings without an identifier add empty entries. An empty ClientIdentifier is
    // refused below, so those entries never match.
    QStringList Authorised;
    for (const QVariant& R : HelperInfo.value(QStringLiteral("SMAuthorizedClients")).toList())
        Authorised << RequirementIdentifier(R.toString());
    QVariantMap ClientInfo;
    if (!ReadPlistSection(Image, ClientExecutable, InfoPlistSection, QStringLiteral("Info property list"),
                          &ClientInfo, ErrorText))
        return false;
    const QString ClientIdentifier = StringOf(ClientInfo, QStringLiteral("CFBundleIdentifier"));
    if (ClientIdentifier.isEmpty() || !Authorised.contains(ClientIdentifier))
        return Fail(ErrorText, QStringLiteral("The application ") + ClientIdentifier +
                                   QStringLiteral(" is not an authorised client of the helper"));
    // The application's SMPrivilegedExecutables must have an entry under the label whose
    // requirement names the helper's CFBundleIdentifier. ReadHelperJobFrom has already made that
    // identifier equal to the label.
    const QVariantMap Privileged = ClientInfo.value(QStringLiteral("SMPrivilegedExecutables")).toMap();
    if (!Privileged.contains(Job.Label) || RequirementIdentifier(Privileged.value(Job.Label).toString()) !=
                                               StringOf(HelperInfo, QStringLiteral("CFBundleIdentifier")))
        return Fail(ErrorText, QStringLiteral("The application does not name ") + Job.Label +
                                   QStringLiteral(" as its privileged helper"));
    return true;
}

} // namespace

// A sequential-packet socket at the port's path, owned by ClientUid with mode 0600 and removed
// when the unit stops. For uid 1000, the line reads "SocketUser=1000".
QByteArray SocketUnitText(const TLaunchdJob& Job, uid_t ClientUid) {
    const QByteArray Label = Job.Label.toUtf8();
    return "# Made by the Drovana helper installer from the helper's launchd job description.\n"
           "[Unit]\n"
           "Description=Message port of " +
           Label +
           "\n"
           "\n"
           "[Socket]\n"
           "ListenSequentialPacket=" +
           InstalledSocketPath(Job.MachService).toUtf8() +
           "\n"
           "SocketUser=" +
           QByteArray::number(ClientUid) +
           "\n"
           "SocketMode=0600\n"
           "RemoveOnStop=yes\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

// The service requires its socket unit and is ordered after it, and appends to the two log files.
QByteArray ServiceUnitText(const TLaunchdJob& Job) {
    const QByteArray Label = Job.Label.toUtf8();
    QByteArray Text = "# Made by the Drovana helper installer from the helper's launchd job description.\n"
                      "[Unit]\n"
                      "Description=Drovana helper daemon " +
                      Label +
                      "\n"
                      "Requires=" +
                      Label +
                      ".socket\n"
                      "After=" +
                      Label +
                      ".socket\n"
                      "\n"
                      "[Service]\n"
                      "Type=simple\n"
                      "ExecStart=" +
                      InstalledHelperPath(Job.Label).toUtf8() +
                      "\n"
                      "StandardOutput=append:" +
                      Job.StandardOutPath.toUtf8() +
                      "\n"
                      "StandardError=append:" +
                      Job.StandardErrorPath.toUtf8() + "\n";
    // Only a job that runs at load is wanted by multi-user.target; otherwise the socket unit alone
    // is enabled.
    if (Job.RunAtLoad)
        Text += "\n[Install]\nWantedBy=multi-user.target\n";
    return Text;
}

// Where a hard limit cannot be raised (no CAP_SYS_RESOURCE), the soft one goes as far as it may.
void UseDefaultLimits() {
    // When setrlimit refuses the pair and the current limits can be read, the current hard limit
    // is kept and the soft one is set to the smaller of the wanted soft and that hard. Wanted
    // NOFILE 1024/524288 under a hard 4096 ends as 1024/4096.
    const auto Use = [](const TLimit& L) {
        rlimit R{L.Soft, L.Hard};
        if (::setrlimit(L.Resource, &R) == 0 || ::getrlimit(L.Resource, &R) != 0)
            return;
        R.rlim_cur = std::min(L.Soft, R.rlim_max);
        ::setrlimit(L.Resource, &R);
    };
    for (const TLimit& L : DefaultLimits)
        Use(L);
    // Process and pending-signal limits follow the kernel's first process: half of threads-max, or
    // no limit when it is unknown.
    const rlim_t FirstProcess = FirstProcessLimit();
    Use({RLIMIT_NPROC, FirstProcess, FirstProcess});
    Use({RLIMIT_SIGPENDING, FirstProcess, FirstProcess});
}

// "/var/log/x.log" is accepted. "/var/log/a/b", "/var/log/../x" and "/var/log/" itself are refused
// by IsPlainLabel.
bool IsHelperLogPath(const QString& Path) {
    const QString Folder = QStringLiteral("/var/log/");
    return Path.startsWith(Folder) && IsPlainLabel(Path.mid(Folder.size()));
}

bool InstallHelper(const THelperInstallOptions& Options, QString* ErrorText) {
    QByteArray HelperImage;
    // The helper is read with root's rights, the application as its user; Client receives the name
    // of the file actually read.
    if (!ReadImage(Options.HelperExecutable, QStringLiteral("helper"), &HelperImage, ErrorText))
        return false;
    QString Client;
    QByteArray ClientImage;
    if (!ReadClientImage(Options, &Client, &ClientImage, ErrorText))
        return false;
    QVariantMap Info;
    TLaunchdJob Job;
    if (!ReadHelperJobFrom(HelperImage, Options.HelperExecutable, &Info, &Job, ErrorText) ||
        !CheckClientImage(ClientImage, Client, Info, Job, ErrorText))
        return false;
    // Property lists are easily copied into any program; only the image built with this
    // installer is installed.
    if (Options.HelperDigest.isEmpty() ||
        QCryptographicHash::hash(HelperImage, QCryptographicHash::Sha256).toHex() != Options.HelperDigest)
        return Fail(ErrorText, Options.HelperExecutable +
                                   QStringLiteral(" is not the helper that was built with this installer"));

    TRootTree Tree;
    if (!Tree.Open(Options.Root, ErrorText))
        return false;
    // The record ties the helper to the resolved application path and its user.
    TAuthorizedClient Record;
    Record.Executable = Client;
    Record.Uid = Options.ClientUid;
    const QString Socket = ServiceUnitPath(Job.Label, QStringLiteral(".socket"));
    const QString Service = ServiceUnitPath(Job.Label, QStringLiteral(".service"));
    TInstallTransaction Files(Tree);
    // All four files are prepared before any is put in place: the helper with mode 0755, the
    // others with 0644.
    if (!Files.Prepare({{InstalledHelperPath(Job.Label), HelperImage, 0755},
                        {AuthorizedClientFile(), FormatAuthorizedClient(Record), 0644},
                        {Socket, SocketUnitText(Job, Options.ClientUid), 0644},
                        {Service, ServiceUnitText(Job), 0644}},
                       ErrorText))
        return false;
    // Taken before Commit, these tell the rollback whether there are earlier units or an earlier
    // helper to restart.
    const bool HadUnits = Files.Replaced(Socket);
    const bool HadHelper = Files.Replaced(InstalledHelperPath(Job.Label));
    if (!Files.Commit(ErrorText))
        return false;

    // systemd counts as running when /run/systemd/system exists in the tree; no error is reported
    // when it does not.
    const bool Systemd = Tree.Folder(QStringLiteral("/run/systemd/system"), false, nullptr) >= 0;
    // The service is listed only when it runs at load; otherwise the socket unit starts it on
    // demand.
    QStringList Units = {Job.Label + QStringLiteral(".socket")};
    if (Job.RunAtLoad)
        Units << Job.Label + QStringLiteral(".service");
    // The && chain stops at the first systemctl that fails, leaving its message in ErrorText.
    const bool Started =
        Systemd ? RunSystemctl(Options.Root, {QStringLiteral("daemon-reload")}, ErrorText) &&
                      RunSystemctl(Options.Root, QStringList{QStringLiteral("enable")} + Units, ErrorText) &&
                      RunSystemctl(Options.Root, QStringList{QStringLiteral("restart")} + Units, ErrorText)
                : StartDirectHelper(Tree, Options, Job, ErrorText);
    // The transaction is finished only once the helper is running, so any earlier failure can
    // still roll back.
    if (Started) {
        Files.Finish();
        return true;
    }
    // The earlier installation comes back as it was, and runs again if it can.
    if (Systemd) {
        // New units that had no earlier version are disabled and stopped before their files are
        // removed. After the rollback, the reload makes systemd read the restored files.
        if (!HadUnits)
            RunSystemctl(Options.Root,
                         QStringList{QStringLiteral("disable"), QStringLiteral("--now")} + Units, nullptr);
        Files.RollBack();
        RunSystemctl(Options.Root, {QStringLiteral("daemon-reload")}, nullptr);
        if (HadUnits)
            RunSystemctl(Options.Root, QStringList{QStringLiteral("restart")} + Units, nullptr);
    } else {
        // After the rollback, the earlier helper is started again only if there was one; nullptr
        // keeps the first error.
        Files.RollBack();
        if (HadHelper)
            StartDirectHelper(Tree, Options, Job, nullptr);
    }
    return false;
}
