#include "serverwatch.h"

#include "cfstringtools.h"
#include "echocheck.h"
#include "echoprobe.h"
#include "hostaddress.h"
#include "monotonicclock.h"
#include "nameresolver.h"
#include "ping.h"
#include "processrunner.h"
#include "sshtools.h"
#include "standardfolders.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

QByteArray ReadSmallFile(const QByteArray& Path) {
    const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return QByteArray();
    QByteArray Content;
    char Buffer[4096];
    for (;;) {
        const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        if (N <= 0 || Content.size() > 1024 * 1024)
            break;
        Content.append(Buffer, N);
    }
    ::close(Fd);
    return Content;
}

// The real user id of a process, from the Uid line of its status file.
bool RealUidOf(const QByteArray& ProcDir, uid_t* Uid) {
    const QByteArray Status = ReadSmallFile(ProcDir + "/status");
    const qsizetype At = Status.indexOf("\nUid:");
    if (At < 0)
        return false;
    const QByteArray Fields = Status.mid(At + 5, Status.indexOf('\n', At + 1) - At - 5).simplified();
    bool Ok = false;
    const qulonglong Value = Fields.left(Fields.indexOf(' ')).toULongLong(&Ok);
    if (!Ok)
        return false;
    *Uid = uid_t(Value);
    return true;
}

QList<QByteArray> ArgumentsOf(const QByteArray& ProcDir) {
    QByteArray Line = ReadSmallFile(ProcDir + "/cmdline");
    if (Line.endsWith('\0'))
        Line.chop(1);
    if (Line.isEmpty())
        return {};
    return Line.split('\0');
}

bool ContainsAny(const QByteArray& Line, std::initializer_list<const char*> Words) {
    for (const char* Word : Words)
        if (Line.contains(Word))
            return true;
    return false;
}

} // namespace

bool IsSSHSessionCommand(const QList<QByteArray>& Arguments, const QByteArray& Target, bool ThroughSSHPass) {
    if (Target.isEmpty() || !Arguments.contains(Target))
        return false;
    // The session is the ssh process itself (or sshpass running it). The terminal window and the
    // shell that started it name the target too, and outlive the session: the window stays open
    // after "exit".
    const QByteArray Program = Arguments.first().mid(Arguments.first().lastIndexOf('/') + 1);
    if (Program != "sshpass" && (ThroughSSHPass || Program != "ssh"))
        return false;
    const QByteArray Line = Arguments.join(' ');
    if (ThroughSSHPass)
        return Line.contains("sshpass") && !ContainsAny(Line, {"grep", "sshfs", "agent", "s sftp"});
    return Line.contains("ssh") && !ContainsAny(Line, {"grep", "sshfs", "agent", "ftp"});
}

TProcessArguments ProcessArgumentsOf(uid_t Uid) {
    TProcessArguments Processes;
    DIR* Proc = ::opendir("/proc");
    if (!Proc)
        return Processes;
    while (const dirent* Item = ::readdir(Proc)) {
        if (!std::isdigit(static_cast<unsigned char>(Item->d_name[0])))
            continue;
        const QByteArray Dir = QByteArray("/proc/") + Item->d_name;
        uid_t Owner;
        if (!RealUidOf(Dir, &Owner) || Owner != Uid)
            continue;
        QList<QByteArray> Arguments = ArgumentsOf(Dir);
        if (!Arguments.isEmpty())
            Processes.append(std::move(Arguments));
    }
    ::closedir(Proc);
    return Processes;
}

bool HasSSHSession(const TProcessArguments& Processes, const TServerStatus& Entry,
                   const QString& ClientAccount) {
    const QString User = Windows1252ToString(Entry.SSHUser);
    const QString Address = Windows1252ToString(Entry.Address);
    // Written as the application writes the session's destination.
    QList<QByteArray> Targets = {SSHDestination(User, Address).toUtf8()};
    if (!ClientAccount.isEmpty() && User == ClientAccount)
        Targets << SSHDestination(QString(), Address).toUtf8();
    return std::any_of(Processes.begin(), Processes.end(), [&](const QList<QByteArray>& Arguments) {
        return std::any_of(Targets.begin(), Targets.end(), [&](const QByteArray& Target) {
            return IsSSHSessionCommand(Arguments, Target, Entry.SSHPasswordFlag);
        });
    });
}

namespace {

// Without a descriptor that tells when a ping ends (an old kernel), its end is looked for this
// often.
constexpr qint64 LookAgainMs = 50;

class TPingCheck : public TRunningCheck {
public:
    bool Start(const TProcessRequest& Request) { return FPing.Start(Request); }
    int Fd() const override { return FPing.ExitFd(); }
    qint64 MsUntilDue() const override {
        const qint64 Left = FPing.MsLeft();
        if (FPing.ExitFd() >= 0)
            return Left;
        return Left < 0 ? LookAgainMs : std::min(Left, LookAgainMs);
    }
    std::optional<bool> Answer() override {
        if (!FPing.Collect())
            return std::nullopt;
        return FPing.Result().Succeeded();
    }

private:
    TChildProcess FPing;
};

} // namespace

std::unique_ptr<TRunningCheck> StartPingServer(const TServerStatus& Entry) {
    // Root never lets a search path choose what it runs.
    const std::optional<TProcessRequest> Request =
        PingRequest(BareHost(Windows1252ToString(Entry.Address)), 1, QStringLiteral("/usr/bin/ping"));
    if (!Request)
        return nullptr;
    auto Check = std::make_unique<TPingCheck>();
    if (!Check->Start(*Request))
        return nullptr;
    return Check;
}

TServerChecks SystemServerChecks(uid_t ClientUid, const std::function<void(const QString& Text)>& Log) {
    QString Why;
    TServerChecks Checks;
    if (std::unique_ptr<TEchoProber> Prober = TEchoProber::Open(&Why)) {
        Checks = EchoServerChecks(std::move(Prober), std::make_shared<TNameResolver>());
    } else {
        if (Log)
            Log(Why + QStringLiteral(": servers are checked with /usr/bin/ping instead"));
        Checks.StartPing = [](const TServerStatus& Entry) { return StartPingServer(Entry); };
    }
    Checks.ReadProcesses = [ClientUid] { return ProcessArgumentsOf(ClientUid); };
    Checks.ClientAccount = AccountNameOf(ClientUid);
    return Checks;
}

namespace {

// Checks are started for this long at a time, requests served in between: long enough for a
// whole pass's echo requests to go out in one go, short against the time a request may wait.
constexpr qint64 StartingSliceMs = 5;

// One pass under way. Checks still running when it goes are ended with it.
class TPass {
public:
    TPass(THelperState& State, bool Force, const TServerChecks& Checks, int Bound)
        : FState(State), FForce(Force), FChecks(Checks),
          FBound(size_t(std::max(1, Bound > 0 ? Bound : Checks.AtOnce))), FLength(State.WatchList.size()) {}

    void Run(const TPassWait& Wait) {
        for (;;) {
            const bool MoreToStart = StartChecks();
            if (FRunning.empty() && !MoreToStart)
                return;
            std::vector<int> Fds;
            qint64 Due = -1;
            for (const TRunning& R : FRunning) {
                if (R.Check->Fd() >= 0)
                    Fds.push_back(R.Check->Fd());
                const qint64 Ms = R.Check->MsUntilDue();
                if (Ms >= 0)
                    Due = Due < 0 ? Ms : std::min(Due, Ms);
            }
            // Checks may share a descriptor (the socket of all echo requests): it is waited on once.
            std::sort(Fds.begin(), Fds.end());
            Fds.erase(std::unique(Fds.begin(), Fds.end()), Fds.end());
            // Starting checks takes a while on a slow machine (a ping is a process of its own):
            // requests that came meanwhile are served before the next ones start.
            if (MoreToStart)
                Due = 0;
            if (Wait)
                Wait(Fds, Due);
            else
                WaitForAny(Fds, Due);
            TakeAnswers();
            if (FState.ServingEnded)
                return;
        }
    }

private:
    struct TRunning {
        qsizetype Index;
        quint64 Generation;
        std::unique_ptr<TRunningCheck> Check;
    };

    static void WaitForAny(const std::vector<int>& Fds, qint64 TimeoutMs) {
        std::vector<pollfd> Polled;
        for (const int Fd : Fds)
            Polled.push_back({Fd, POLLIN, 0});
        ::poll(Polled.data(), Polled.size(), int(TimeoutMs < 0 ? 60000 : std::min<qint64>(TimeoutMs, 60000)));
    }

    bool Pinged(const TServerStatus& Entry) const {
        return Entry.SSHUser.isEmpty() && (FForce || Entry.Status != "ONLINE");
    }

    const TProcessArguments& Processes() {
        if (!FProcesses) {
            try {
                FProcesses = FChecks.ReadProcesses ? FChecks.ReadProcesses() : TProcessArguments();
            } catch (...) {
                FProcesses = TProcessArguments();
            }
        }
        return *FProcesses;
    }

    // Starts the next checks that there is room for, in list order, deciding SSH entries on the
    // way, for up to StartingSliceMs; true while more could start at once.
    bool StartChecks() {
        const qint64 Began = MonotonicMs();
        while (FNext < FLength && FRunning.size() < FBound) {
            if (FState.ServingEnded || FNext >= FState.WatchList.size()) {
                FNext = FLength;
                return false;
            }
            const qsizetype Index = FNext++;
            TServerStatus& Entry = FState.WatchList[Index];
            if (!Entry.SSHUser.isEmpty()) {
                Entry.Status =
                    HasSSHSession(Processes(), Entry, FChecks.ClientAccount) ? "SSHACTIVE" : "SSHINACTIVE";
                continue;
            }
            if (!Pinged(Entry))
                continue;
            std::unique_ptr<TRunningCheck> Check;
            try {
                if (FChecks.StartPing)
                    Check = FChecks.StartPing(Entry);
            } catch (...) {
                Check.reset();
            }
            if (!Check) {
                Entry.Status = "OFFLINE";
                continue;
            }
            FRunning.push_back({Index, FState.ListGeneration, std::move(Check)});
            if (MonotonicMs() - Began >= StartingSliceMs)
                break;
        }
        return FNext < FLength && FRunning.size() < FBound;
    }

    // Takes the answers that are there. Checks begun on a list that has been replaced since are
    // ended: their answers would belong to no entry.
    void TakeAnswers() {
        std::vector<pollfd> Polled;
        for (const TRunning& R : FRunning)
            Polled.push_back({R.Check->Fd(), POLLIN, 0});
        ::poll(Polled.data(), Polled.size(), 0);
        if (FChecks.TakeArrivals && !FRunning.empty()) {
            try {
                FChecks.TakeArrivals();
            } catch (...) {
                // Checks then see nothing new this time, and their deadlines still end them.
            }
        }
        for (size_t I = 0, Kept = 0; I < Polled.size(); ++I) {
            TRunning& R = FRunning[Kept];
            std::optional<bool> Answer;
            if (R.Generation != FState.ListGeneration) {
                Answer = false;
            } else if (R.Check->Fd() < 0 || Polled[I].revents != 0 || R.Check->MsUntilDue() == 0) {
                try {
                    Answer = R.Check->Answer();
                } catch (...) {
                    Answer = false;
                }
            }
            if (!Answer) {
                ++Kept;
                continue;
            }
            if (R.Generation == FState.ListGeneration && R.Index < FState.WatchList.size())
                FState.WatchList[R.Index].Status = *Answer ? "ONLINE" : "OFFLINE";
            FRunning.erase(FRunning.begin() + qsizetype(Kept));
        }
    }

    THelperState& FState;
    const bool FForce;
    const TServerChecks& FChecks;
    const size_t FBound;
    const qsizetype FLength;
    qsizetype FNext = 0;
    std::optional<TProcessArguments> FProcesses;
    std::vector<TRunning> FRunning;
};

} // namespace

void UpdateServerStatuses(THelperState& State, bool Force, const TServerChecks& Checks, const TPassWait& Wait,
                          int Bound) {
    if (State.WatchList.isEmpty())
        return;
    // Cleared now rather than after the pass: a FORCEUPDATEALL that arrives while this pass runs
    // is meant for servers this pass may already have checked, so it stays for the next one.
    State.ForceRecheck = false;
    TPass(State, Force, Checks, Bound).Run(Wait);
}
