/*
 * Runs external programs through posix_spawn in three ways. RunProcess waits for the end while it
 * feeds standard input and gathers output; StartDetachedProcess leaves the program running and
 * reports its end from a waiting thread; TChildProcess lets a caller poll a program it started.
 * Spawn is shared by all three and starts each program in a process group of its own, so that a
 * stop or kill reaches every process the program made. RunProcessHere loops on poll over the
 * pipes, a pidfd and an eventfd until the program ends, is stopped or times out, and FailureReason
 * turns a TProcessResult into a short message.
 */
#include "processrunner.h"

#include "backgroundwait.h"
#include "monotonicclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A write to a pipe whose reader has gone must give EPIPE, not end this process.
void IgnoreSigPipe() {
    // call_once sets SIGPIPE to ignored a single time, even when several threads start programs
    // together.
    static std::once_flag Once;
    std::call_once(Once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Owns one descriptor and closes it on destruction or Reset; -1 means none, so Close may run any
// number of times.
class TFd {
public:
    TFd() = default;
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }
    int Get() const { return FFd; }
    void Reset(int Fd) {
        Close();
        FFd = Fd;
    }
    void Close() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

struct TPipe {
    TFd Read, Write;
    bool Open() {
        int Fds[2];
        // Both ends are close-on-exec, so a spawned program keeps only the ends that dup2 puts on
        // its standard streams, and other children never inherit them.
        if (::pipe2(Fds, O_CLOEXEC) != 0)
            return false;
        Read.Reset(Fds[0]);
        Write.Reset(Fds[1]);
        return true;
    }
};

// Copies the environment, drops each name that is overridden or listed in UnsetEnvironment, then
// appends the overrides as NAME=value in key order. Unless UserEnvironment is set, LC_ALL=C is
// added when the request does not set LC_ALL; e.g. Environment {LANG: de_DE} keeps LANG from
// environ out and ends with LANG=de_DE, LC_ALL=C.
std::vector<std::string> BuildEnvironment(const TProcessRequest& Request) {
    QMap<QString, QString> Overrides = Request.Environment;
    if (!Request.UserEnvironment && !Overrides.contains(QStringLiteral("LC_ALL")))
        Overrides.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    std::vector<std::string> Result;
    for (char** Entry = environ; Entry && *Entry; ++Entry) {
        const QString Line = QString::fromLocal8Bit(*Entry);
        // The name is the text before the first '='; an entry without '=' is taken whole as the
        // name.
        const QString Name = Line.section(QLatin1Char('='), 0, 0);
        if (Overrides.contains(Name) || Request.UnsetEnvironment.contains(Name))
            continue;
        Result.emplace_back(*Entry);
    }
    for (auto It = Overrides.cbegin(); It != Overrides.cend(); ++It)
        Result.push_back(QString(It.key() + QLatin1Char('=') + It.value()).toStdString());
    return Result;
}

// The pointers point into Strings, which must outlive them and keep its size; the trailing null
// ends the array as exec expects.
std::vector<char*> PointersOf(std::vector<std::string>& Strings) {
    std::vector<char*> Pointers;
    Pointers.reserve(Strings.size() + 1);
    for (auto& S : Strings)
        Pointers.push_back(S.data());
    Pointers.push_back(nullptr);
    return Pointers;
}

// Pid stays -1 when the program could not be started, and ErrorText then says why.
struct TSpawned {
    pid_t Pid = -1;
    QString ErrorText;
};

// Starts the program in a process group of its own, with default signal handling and an empty
// signal mask, the given descriptors as its standard streams.
TSpawned Spawn(const TProcessRequest& Request, int InFd, int OutFd, int ErrFd) {
    TSpawned Result;
    if (Request.Program.isEmpty()) {
        Result.ErrorText = QStringLiteral("no program given");
        return Result;
    }
    std::vector<std::string> Args;
    Args.push_back(Request.Program.toStdString());
    for (const QString& A : Request.Arguments)
        Args.push_back(A.toStdString());
    std::vector<std::string> Env = BuildEnvironment(Request);
    std::vector<char*> ArgPointers = PointersOf(Args);
    std::vector<char*> EnvPointers = PointersOf(Env);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The given descriptors become the child's 0, 1 and 2; the detached starts pass the same
    // descriptor for all three.
    posix_spawn_file_actions_adddup2(&Actions, InFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&Actions, OutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&Actions, ErrFd, STDERR_FILENO);
    const std::string Dir = Request.WorkingDirectory.toStdString();
    // An empty WorkingDirectory leaves the child in this process's current directory.
    if (!Dir.empty())
        posix_spawn_file_actions_addchdir_np(&Actions, Dir.c_str());

    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    // These signals return to their default actions in the child; together with the empty mask
    // this undoes the ignored SIGPIPE set by IgnoreSigPipe and any mask the calling thread holds.
    sigset_t Defaults, EmptyMask;
    sigemptyset(&Defaults);
    sigaddset(&Defaults, SIGPIPE);
    sigaddset(&Defaults, SIGCHLD);
    sigaddset(&Defaults, SIGINT);
    sigaddset(&Defaults, SIGTERM);
    sigaddset(&Defaults, SIGHUP);
    sigemptyset(&EmptyMask);
    posix_spawnattr_setsigdefault(&Attr, &Defaults);
    posix_spawnattr_setsigmask(&Attr, &EmptyMask);
    // Group 0 makes the child leader of a new group whose id is its pid, which is why kill(-Pid,
    // ...) reaches it and everything it started.
    posix_spawnattr_setpgroup(&Attr, 0);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t Pid = -1;
    // posix_spawnp searches the path when Program has no slash; it returns an error number instead
    // of setting errno.
    const int Error =
        posix_spawnp(&Pid, Args[0].c_str(), &Actions, &Attr, ArgPointers.data(), EnvPointers.data());
    posix_spawnattr_destroy(&Attr);
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0) {
        Result.ErrorText =
            Request.Program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(Error));
        return Result;
    }
    Result.Pid = Pid;
    return Result;
}

void SetNonBlocking(int Fd) {
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

// A normal exit sets ExitStatus, death by a signal sets Signalled and Signal; any other status
// leaves Result as it was.
void StoreStatus(int Status, TProcessResult& Result) {
    if (WIFEXITED(Status)) {
        Result.ExitStatus = WEXITSTATUS(Status);
    } else if (WIFSIGNALED(Status)) {
        Result.Signalled = true;
        Result.Signal = WTERMSIG(Status);
    }
}

} // namespace

namespace {

// How long a program that was asked to stop (SIGTERM to its process group) may take to end before
// it is killed: time enough to undo a mount it had half made.
constexpr qint64 StopGraceMs = 1000;

// A stop asked for from another thread wakes the wait below through this descriptor.
class TWakeUp {
public:
    // FFd is -1 when the eventfd cannot be made, and Signal then does nothing.
    TWakeUp() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TWakeUp() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TWakeUp(const TWakeUp&) = delete;
    TWakeUp& operator=(const TWakeUp&) = delete;
    int Fd() const { return FFd; }
    void Signal() const {
        // Each write adds 1 to the counter and keeps the descriptor readable until the loop reads
        // it back to 0.
        const uint64_t One = 1;
        if (FFd >= 0) {
            [[maybe_unused]] const ssize_t N = ::write(FFd, &One, sizeof One);
        }
    }

private:
    int FFd;
};

// Runs one program to its end on the calling thread. Each round collects the end with WNOHANG,
// checks the drain, stop and time-out deadlines, polls until something is ready or the nearest
// deadline, then reads what both output pipes hold and writes what the input pipe takes.
TProcessResult RunProcessHere(const TProcessRequest& Request) {
    IgnoreSigPipe();
    TProcessResult Result;
    TPipe In, Out, Err;
    if (!In.Open() || !Out.Open() || !Err.Open()) {
        Result.ErrorText =
            QStringLiteral("cannot create pipes: ") + QString::fromLocal8Bit(std::strerror(errno));
        return Result;
    }
    // DiscardOutput sends standard output to /dev/null; with KeepErrorOutput too, standard error
    // goes to an anonymous memory file that is read back after the end.
    TFd DevNull(Request.DiscardOutput ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
    TFd ErrorFile(Request.DiscardOutput && Request.KeepErrorOutput
                      ? ::memfd_create("drovana-tool-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING)
                      : -1);
    const int OutFd = DevNull.Get() >= 0 ? DevNull.Get() : Out.Write.Get();
    // Standard error goes, in this order of choice, to the memory file, /dev/null, the output pipe
    // under MergeErrorOutput, or its own pipe; e.g. a ping request, which merges and does not
    // discard, gets both streams in Result.Output.
    const int ErrFd = ErrorFile.Get() >= 0       ? ErrorFile.Get()
                      : DevNull.Get() >= 0       ? DevNull.Get()
                      : Request.MergeErrorOutput ? Out.Write.Get()
                                                 : Err.Write.Get();
    const TSpawned Child = Spawn(Request, In.Read.Get(), OutFd, ErrFd);
    // This process's copies of the child's ends close right after the spawn, so the output pipes
    // reach end of file once the child and its descendants close theirs.
    In.Read.Close();
    Out.Write.Close();
    Err.Write.Close();
    if (Child.Pid < 0) {
        Result.ErrorText = Child.ErrorText;
        return Result;
    }
    Result.Started = true;

    SetNonBlocking(In.Write.Get());
    SetNonBlocking(Out.Read.Get());
    SetNonBlocking(Err.Read.Get());
    qsizetype InputOffset = 0;
    // With no input to give, the child's standard input reaches end of file at once.
    if (Request.StandardInput.isEmpty())
        In.Write.Close();

    // The program's end wakes the wait below at once; without a pidfd (an old kernel) the wait
    // looks again every few milliseconds instead.
    TFd ChildEnd(int(::syscall(SYS_pidfd_open, Child.Pid, 0)));
    // Used only when pidfd_open failed and ChildEnd is -1.
    constexpr int LookAgainMs = 25;

    // Asked to stop, the program's whole process group gets SIGTERM at once, and SIGKILL when it
    // has not ended after StopGraceMs. The child is still ours to collect, so its process group
    // cannot be taken by another meanwhile.
    TWakeUp StopWakeUp;
    std::atomic<bool> StopAsked{false};
    const TStopHandle Stop([&StopAsked, &StopWakeUp, Pid = Child.Pid] {
        StopAsked = true;
        ::kill(-Pid, SIGTERM);
        StopWakeUp.Signal();
    });

    QElapsedTimer Clock;
    Clock.start();
    bool Exited = false;
    // Once the program has ended, a descendant that kept its output open must not hold us up.
    qint64 ExitedAt = -1;
    constexpr qint64 DrainAfterExitMs = 200;
    qint64 StopAskedAt = -1;

    // SIGKILL goes to the whole group and to the child itself, in case the child left the group,
    // then a blocking waitpid reaps it.
    auto KillAndCollect = [&] {
        ::kill(-Child.Pid, SIGKILL);
        ::kill(Child.Pid, SIGKILL);
        int Status = 0;
        pid_t Done;
        while ((Done = ::waitpid(Child.Pid, &Status, 0)) < 0 && errno == EINTR) {
        }
        // How it ended, as for a program that ended by itself: killed, as a rule.
        if (Done == Child.Pid)
            StoreStatus(Status, Result);
    };

    while (true) {
        if (!Exited) {
            int Status = 0;
            const pid_t Done = ::waitpid(Child.Pid, &Status, WNOHANG);
            if (Done == Child.Pid) {
                StoreStatus(Status, Result);
                Exited = true;
                ExitedAt = Clock.elapsed();
            }
        }
        // The grace period counts from the round in which this loop first sees the flag.
        if (StopAsked && StopAskedAt < 0)
            StopAskedAt = Clock.elapsed();
        const bool OutputOpen = Out.Read.Get() >= 0 || Err.Read.Get() >= 0;
        // The loop ends once the child is collected and both output pipes are at end of file, or
        // 200 ms after the collection at the latest; e.g. a background process still holding
        // stdout ends the loop 200 ms after the child's exit.
        if (Exited && (!OutputOpen || Clock.elapsed() - ExitedAt > DrainAfterExitMs))
            break;
        // A program still alive 1000 ms after the stop was seen is killed.
        if (!Exited && StopAskedAt >= 0 && Clock.elapsed() - StopAskedAt >= StopGraceMs) {
            KillAndCollect();
            break;
        }
        // The time-out counts from the start of this loop and no longer applies once a stop is
        // asked, so a stopped program is bound by the grace alone.
        if (!Exited && StopAskedAt < 0 && Request.TimeoutMs > 0 && Clock.elapsed() >= Request.TimeoutMs) {
            KillAndCollect();
            Result.TimedOut = true;
            Result.ErrorText = Request.Program + QStringLiteral(": timed out after ") +
                               QString::number(Request.TimeoutMs) + QStringLiteral(" ms");
            break;
        }

        // Up to five descriptors: two output pipes, the input pipe, the pidfd and the eventfd;
        // closed ones are left out.
        pollfd Fds[5];
        nfds_t Count = 0;
        auto Watch = [&](int Fd, short Events) {
            if (Fd >= 0)
                Fds[Count++] = pollfd{Fd, Events, 0};
        };
        Watch(Out.Read.Get(), POLLIN);
        Watch(Err.Read.Get(), POLLIN);
        Watch(In.Write.Get(), POLLOUT);
        // After the collection the pidfd and the wake-up are no longer needed; only the pipes and
        // the drain deadline wake the loop.
        if (!Exited) {
            Watch(ChildEnd.Get(), POLLIN);
            Watch(StopWakeUp.Fd(), POLLIN);
        }
        // Sleep until something happens or the next deadline: the end of the drain, the stop's
        // grace or the time-out. The end of the child is collected by waitpid above.
        qint64 Wait = -1;
        // Wait keeps the smallest time left over the deadlines given, never below 0; -1 means no
        // deadline and poll waits without limit. E.g. a 5000 ms time-out at 4990 ms without a
        // pidfd gives min(10, 25) = 10 ms.
        auto Until = [&](qint64 At) {
            const qint64 Left = std::max<qint64>(0, At - Clock.elapsed());
            Wait = Wait < 0 ? Left : std::min(Wait, Left);
        };
        if (Exited)
            Until(ExitedAt + DrainAfterExitMs);
        else if (StopAskedAt >= 0)
            Until(StopAskedAt + StopGraceMs);
        else if (Request.TimeoutMs > 0)
            Until(Request.TimeoutMs);
        if (!Exited && ChildEnd.Get() < 0)
            Until(Clock.elapsed() + LookAgainMs);
        // A wait over 60 s is cut to 60 s and the loop simply looks again; an interrupted poll
        // also goes round again.
        const int Ready = ::poll(Fds, Count, Wait < 0 ? -1 : int(std::min<qint64>(Wait, 60000)));
        if (Ready < 0 && errno != EINTR)
            break;
        // Reading the eventfd resets its count to 0, so after a stop poll does not keep waking at
        // once.
        if (StopAsked) {
            uint64_t Ignored = 0;
            [[maybe_unused]] const ssize_t N = ::read(StopWakeUp.Fd(), &Ignored, sizeof Ignored);
        }
        // Reads until the pipe would block. End of file or a read error other than EAGAIN and
        // EINTR closes the descriptor, which is how the loop learns a stream has ended; EINTR only
        // ends this pass.
        auto Drain = [](TFd& Fd, QByteArray& Into) {
            if (Fd.Get() < 0)
                return;
            char Buffer[65536];
            while (true) {
                const ssize_t N = ::read(Fd.Get(), Buffer, sizeof Buffer);
                if (N > 0) {
                    Into.append(Buffer, N);
                    continue;
                }
                if (N == 0 || (errno != EAGAIN && errno != EINTR))
                    Fd.Close();
                break;
            }
        };
        Drain(Out.Read, Result.Output);
        Drain(Err.Read, Result.ErrorOutput);
        // Writes from InputOffset as much as the pipe takes; the pipe closes once all is written
        // or on an error other than EAGAIN and EINTR, such as EPIPE from a program that stopped
        // reading, which SIGPIPE being ignored turns into an error.
        if (In.Write.Get() >= 0) {
            const ssize_t N = ::write(In.Write.Get(), Request.StandardInput.constData() + InputOffset,
                                      size_t(Request.StandardInput.size() - InputOffset));
            if (N > 0)
                InputOffset += N;
            if (InputOffset >= Request.StandardInput.size() || (N < 0 && errno != EAGAIN && errno != EINTR))
                In.Write.Close();
        }
    }
    if (ErrorFile.Get() >= 0) {
        // A process the tool left behind still holds the file: from now on its writes fail
        // instead of filling memory.
        ::fcntl(ErrorFile.Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
        // At most the first 64 KiB of the error file is read back; a failed pread leaves
        // ErrorOutput empty.
        constexpr qsizetype ErrorOutputLimit = 64 * 1024;
        Result.ErrorOutput.resize(ErrorOutputLimit);
        const ssize_t N = ::pread(ErrorFile.Get(), Result.ErrorOutput.data(), size_t(ErrorOutputLimit), 0);
        Result.ErrorOutput.resize(N > 0 ? N : 0);
    }
    // An ErrorText already set, by a time-out or a failure, is kept; only the Stopped flag is
    // added then.
    if (Stop.Stopped()) {
        Result.Stopped = true;
        if (Result.ErrorText.isEmpty())
            Result.ErrorText = Request.Program + QStringLiteral(": stopped");
    }
    if (Result.Signalled && Result.ErrorText.isEmpty())
        Result.ErrorText =
            Request.Program + QStringLiteral(": ended by signal ") + QString::number(Result.Signal);
    return Result;
}

} // namespace

// A program that did not start, timed out, died by a signal or was stopped has its reason in
// ErrorText already. Otherwise each line of the error output loses NULs and control characters,
// empty lines are dropped and the rest is joined by spaces; e.g. Tool "mount" and error output
// "bad option\n\n" give "mount: bad option".
QString FailureReason(const TProcessResult& Result, const QString& Tool) {
    constexpr qsizetype MaxLength = 400;
    if (!Result.Started || Result.TimedOut || Result.Signalled || Result.Stopped)
        return Result.ErrorText;
    QStringList Lines;
    for (const QString& Line : QString::fromLocal8Bit(Result.ErrorOutput).split(QLatin1Char('\n'))) {
        QString Clean;
        for (const QChar C : Line)
            if (!C.isNull() && C.category() != QChar::Other_Control)
                Clean += C;
        Clean = Clean.trimmed();
        if (!Clean.isEmpty())
            Lines << Clean;
    }
    QString Text = Lines.join(QLatin1Char(' '));
    // Longer text is cut to 397 characters plus "...", 400 in all.
    if (Text.size() > MaxLength)
        Text = Text.left(MaxLength - 3) + QStringLiteral("...");
    // With no error output the exit status is the only reason, e.g. "mount: ended with status 32".
    if (Text.isEmpty())
        Text = QStringLiteral("ended with status ") + QString::number(Result.ExitStatus);
    return Tool + QStringLiteral(": ") + Text;
}

TProcessResult RunProcess(const TProcessRequest& Request) {
    TProcessResult Result;
    // The run is handed to RunWhileWaiting as a function that fills Result by reference.
    RunWhileWaiting([&] { Result = RunProcessHere(Request); });
    return Result;
}

// Every other request field keeps its default.
TProcessResult RunProcess(const QString& Program, const QStringList& Arguments, int TimeoutMs) {
    TProcessRequest Request;
    Request.Program = Program;
    Request.Arguments = Arguments;
    Request.TimeoutMs = TimeoutMs;
    return RunProcess(Request);
}

namespace {

// Guards UnwatchedChildren, which StartDetachedProcess and ReapUnwatchedChildren may touch from
// different threads.
std::mutex& UnwatchedLock() {
    static std::mutex Lock;
    return Lock;
}

// Children whose waiting thread could not be made: reaped whenever another one is started.
std::vector<pid_t>& UnwatchedChildren() {
    static std::vector<pid_t> Children;
    return Children;
}

// A pid is dropped once waitpid returns non-zero: reaped now, or an error such as ECHILD when it
// can no longer be waited for; children still running stay for the next start.
void ReapUnwatchedChildren() {
    std::lock_guard Guard(UnwatchedLock());
    std::erase_if(UnwatchedChildren(), [](pid_t Pid) {
        int Status = 0;
        return ::waitpid(Pid, &Status, WNOHANG) != 0;
    });
}

// Waits for one detached child of ours (never for anybody else's) and reports its end.
void WaitForDetached(pid_t Pid, const TDetachedFinished& Finished) {
    int Status = 0;
    pid_t Done;
    // A blocking wait, retried on EINTR; when another waitpid took the child first, Done is -1 and
    // nothing is reported.
    while ((Done = ::waitpid(Pid, &Status, 0)) < 0 && errno == EINTR) {
    }
    if (Done != Pid || !Finished)
        return;
    TProcessResult Result;
    Result.Started = true;
    StoreStatus(Status, Result);
    // Finished runs later on the application object's thread with a copy of Result; without a
    // QCoreApplication the end goes unreported.
    if (QCoreApplication* Application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            Application, [Finished, Result] { Finished(Result); }, Qt::QueuedConnection);
}

} // namespace

bool StartDetachedProcess(const TProcessRequest& Request, QString* ErrorText, TDetachedFinished Finished) {
    IgnoreSigPipe();
    ReapUnwatchedChildren();
    TFd DevNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const TSpawned Child = Spawn(Request, DevNull.Get(), DevNull.Get(), DevNull.Get());
    if (Child.Pid < 0) {
        if (ErrorText)
            *ErrorText = Child.ErrorText;
        return false;
    }
    // A thread per child blocks in waitpid until the child ends, however long that is (a terminal
    // window may stay open for hours), and costs nothing meanwhile.
    try {
        // When std::thread cannot make a thread it throws std::system_error; the child is then
        // listed for ReapUnwatchedChildren and Finished is never called.
        std::thread(WaitForDetached, Child.Pid, std::move(Finished)).detach();
    } catch (const std::system_error&) {
        std::lock_guard Guard(UnwatchedLock());
        UnwatchedChildren().push_back(Child.Pid);
    }
    return true;
}

// A program still running, or ended but not collected, is killed with its group and reaped, so it
// does not stay behind as a zombie.
TChildProcess::~TChildProcess() {
    if (FPid > 0) {
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        int Status = 0;
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
    }
    CloseExitFd();
}

bool TChildProcess::Start(const TProcessRequest& Request) {
    // Each TChildProcess runs one program: a live pid or a result marked Started refuses a second
    // Start.
    if (FPid > 0 || FResult.Started) {
        FResult.ErrorText = Request.Program + QStringLiteral(": this process was started already");
        return false;
    }
    IgnoreSigPipe();
    TFd DevNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (DevNull.Get() < 0) {
        FResult.ErrorText =
            QStringLiteral("cannot open /dev/null: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // All three standard streams go to /dev/null; the caller learns only how the program ended.
    const TSpawned Child = Spawn(Request, DevNull.Get(), DevNull.Get(), DevNull.Get());
    if (Child.Pid < 0) {
        FResult.ErrorText = Child.ErrorText;
        return false;
    }
    FPid = Child.Pid;
    FResult.Started = true;
    FProgram = Request.Program;
    // A negative TimeoutMs counts as 0, which MsLeft reads as no time-out.
    FTimeoutMs = std::max(0, Request.TimeoutMs);
    FStartedMs = MonotonicMs();
    // Close-on-exec already: no later child inherits it.
    FExitFd = int(::syscall(SYS_pidfd_open, FPid, 0));
    return true;
}

// Returns 0 once collected or when the time-out has passed, -1 without a time-out, else the
// milliseconds left; e.g. started at 1000 with 5000 ms, at 3500 it gives 2500.
qint64 TChildProcess::MsLeft() const {
    if (FPid <= 0)
        return 0;
    if (FTimeoutMs == 0)
        return -1;
    return std::max<qint64>(0, FStartedMs + FTimeoutMs - MonotonicMs());
}

// Looks without blocking whether the program ended. Returns true once the result is final, whether
// ended and reaped, taken by another waiter, or killed at the time-out, and false while it still
// runs within its time; after that it returns FResult.Started without doing anything.
bool TChildProcess::Collect() {
    if (FPid <= 0)
        return FResult.Started;
    int Status = 0;
    pid_t Done;
    while ((Done = ::waitpid(FPid, &Status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (Done == FPid) {
        StoreStatus(Status, FResult);
        if (FResult.Signalled)
            FResult.ErrorText =
                FProgram + QStringLiteral(": ended by signal ") + QString::number(FResult.Signal);
    } else if (Done < 0) {
        // Collected by somebody else: how it ended cannot be known.
        FResult.ErrorText = FProgram + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (MsLeft() == 0) {
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
        FResult.TimedOut = true;
        FResult.ErrorText = FProgram + QStringLiteral(": timed out after ") + QString::number(FTimeoutMs) +
                            QStringLiteral(" ms");
    } else {
        return false;
    }
    // FPid -1 marks the result final, so Collect and the destructor leave the child alone from
    // here on.
    FPid = -1;
    CloseExitFd();
    return true;
}

void TChildProcess::CloseExitFd() {
    if (FExitFd >= 0)
        ::close(FExitFd);
    FExitFd = -1;
}
