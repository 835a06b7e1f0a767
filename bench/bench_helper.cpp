// The helper daemon answering LISTSTATUS for a 200-entry watch list, one connection per request,
// as the application's status poll asks it; and under load: 200 clients of 50 requests each at
// once while processes of another user flood its socket with connections, several rounds of it,
// as one round's 99th percentile is at the mercy of whatever else the machine does meanwhile.

#include "benchnamespace.h"
#include "helperprotocol.h"
#include "messageport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int Entries = 200;
constexpr int Requests = 1000;
constexpr int LoadClients = 200;
constexpr int LoadRequests = 50;
constexpr int Flooders = 6;
constexpr int LoadRounds = 5;
// The user the flood comes from.
constexpr uid_t OtherUser = 65534;

QString NamespaceFailure;

// A helper of its own on a temporary socket, answering this program.
class TBenchHelper {
public:
    TBenchHelper() {
        FDir.setAutoRemove(true);
        // Others may walk into the folder: the socket's own mode must be what keeps them out.
        ::chmod(QFile::encodeName(FDir.path()).constData(), 0755);
        const QString Record = FDir.filePath(QStringLiteral("client"));
        QFile File(Record);
        File.open(QIODevice::WriteOnly);
        File.write("Executable=" + QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))) +
                   "\nUser=" + QByteArray::number(::getuid()) + "\n");
        File.close();
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        qputenv("DROVANA_HELPER_CLIENT_FILE", Record.toUtf8());
        const QByteArray Program = QFile::encodeName(BenchEnv::HelperProgram(DROVANA_BENCH_HELPER_PATH));
        const char* Argv[] = {Program.constData(), nullptr};
        if (posix_spawn(&FPid, Argv[0], nullptr, nullptr, const_cast<char**>(Argv), environ) != 0)
            FPid = -1;
        for (int I = 0; I < 200 && !TRemoteMessagePort::Create(QLatin1String(HelperLabel)); ++I)
            QThread::msleep(10);
    }
    ~TBenchHelper() {
        Ask(HelperQuit);
        int Status = 0;
        for (int I = 0; I < 50 && FPid > 0 && ::waitpid(FPid, &Status, WNOHANG) == 0; ++I)
            QThread::msleep(100);
        if (FPid > 0 && ::kill(FPid, SIGKILL) == 0)
            ::waitpid(FPid, &Status, 0);
    }
    QString SocketPath() const { return MessagePortPath(QLatin1String(HelperLabel)); }

    // Gives the helper a watch list of Count entries for 127.0.0.1 and waits until it pinged each
    // once, so that afterwards it only serves; false when it did not take the list.
    bool Watch(int Count) {
        QList<THelperChecklistEntry> List;
        for (int I = 0; I < Count; ++I)
            List.append({QStringLiteral("127.0.0.1"), QString(), false});
        if (!Ask(BuildHelperChecklist(List).toUtf8()).startsWith("LIST UPDATED"))
            return false;
        for (int I = 0; I < 600 && Ask(HelperListStatus).contains("=NEW\n"); ++I)
            QThread::msleep(100);
        return true;
    }

    QByteArray Ask(const QByteArray& Request) {
        auto Port = TRemoteMessagePort::Create(QLatin1String(HelperLabel));
        std::optional<QByteArray> Reply;
        if (!Port || Port->SendRequest(++FId, Request, 1.0, 1.0, &Reply) != mpSuccess)
            return QByteArray();
        return Reply.value_or(QByteArray());
    }

private:
    QTemporaryDir FDir;
    pid_t FPid = -1;
    int32_t FId = 0;
};

// The median, 99th percentile and maximum of Times (seconds), in milliseconds.
void ReportLatencies(benchmark::State& State, std::vector<double>& Times) {
    std::sort(Times.begin(), Times.end());
    State.counters["median_ms"] = Times[Times.size() / 2] * 1e3;
    State.counters["p99_ms"] = Times[Times.size() * 99 / 100] * 1e3;
    State.counters["max_ms"] = Times.back() * 1e3;
}

void BM_HelperListStatus(benchmark::State& State) {
    TBenchHelper Helper;
    if (!Helper.Watch(Entries)) {
        State.SkipWithError("the helper did not take the list");
        return;
    }

    std::vector<double> Times;
    Times.reserve(Requests);
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        const QByteArray Reply = Helper.Ask(HelperListStatus);
        const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
        if (!Reply.startsWith("COUNT=200\n")) {
            State.SkipWithError("no status reply");
            return;
        }
        State.SetIterationTime(Took.count());
        Times.push_back(Took.count());
    }
    ReportLatencies(State, Times);
}
BENCHMARK(BM_HelperListStatus)->Iterations(Requests)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Processes of another user that connect to the helper's socket over and over until Stop.
class TFlood {
public:
    explicit TFlood(const QString& SocketPath) {
        const QByteArray Path = QFile::encodeName(SocketPath);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::memcpy(Address.sun_path, Path.constData(),
                    std::min(size_t(Path.size()), sizeof Address.sun_path - 1));
        if (::pipe(FStop) != 0 || ::pipe(FCounts) != 0)
            return;
        for (int I = 0; I < Flooders; ++I) {
            const pid_t Pid = ::fork();
            if (Pid == 0) {
                ::close(FStop[1]);
                ::close(FCounts[0]);
                if (::setgroups(0, nullptr) != 0 || ::setresgid(OtherUser, OtherUser, OtherUser) != 0 ||
                    ::setresuid(OtherUser, OtherUser, OtherUser) != 0)
                    ::_exit(1);
                long long Counts[2] = {0, 0}; // connections tried, connections the kernel let through
                // Bounded in time as well: a benchmark that went wrong does not leave it running.
                for (long long Round = 0; Round < 200000000; ++Round) {
                    if (Round % 64 == 0) {
                        pollfd Check{FStop[0], POLLIN, 0};
                        if (::poll(&Check, 1, 0) != 0)
                            break;
                    }
                    const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
                    ++Counts[0];
                    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0)
                        ++Counts[1];
                    ::close(Fd);
                }
                const ssize_t Written = ::write(FCounts[1], Counts, sizeof Counts);
                ::_exit(Written == sizeof Counts ? 0 : 1);
            }
            if (Pid > 0)
                FPids.push_back(Pid);
        }
        ::close(FCounts[1]);
    }
    // Ends the flood; the connections tried and those the kernel let through.
    std::pair<long long, long long> Stop() {
        ::close(FStop[1]);
        std::pair<long long, long long> Total{0, 0};
        for (const pid_t Pid : FPids) {
            long long Counts[2] = {0, 0};
            if (::read(FCounts[0], Counts, sizeof Counts) == sizeof Counts) {
                Total.first += Counts[0];
                Total.second += Counts[1];
            }
            int Status = 0;
            ::waitpid(Pid, &Status, 0);
        }
        ::close(FCounts[0]);
        FPids.clear();
        return Total;
    }
    ~TFlood() {
        if (!FPids.empty())
            Stop();
    }
    bool Started() const { return int(FPids.size()) == Flooders; }

private:
    int FStop[2] = {-1, -1};
    int FCounts[2] = {-1, -1};
    std::vector<pid_t> FPids;
};

// 200 clients at once, each asking LISTSTATUS 50 times in a row (a new connection each), while
// another user floods the socket: every reply must arrive.
void BM_HelperUnderLoad(benchmark::State& State) {
    if (!NamespaceFailure.isEmpty()) {
        State.SkipWithError(NamespaceFailure.toUtf8().constData());
        return;
    }
    TBenchHelper Helper;
    if (!Helper.Watch(50)) {
        State.SkipWithError("the helper did not take the list");
        return;
    }

    std::vector<double> Times, RoundP99s;
    long long Failed = 0;
    std::pair<long long, long long> Flooded{0, 0};
    for (auto _ : State) {
        std::vector<double> Round;
        TFlood Flood(Helper.SocketPath());
        if (!Flood.Started()) {
            State.SkipWithError("the flood of another user could not start");
            return;
        }
        std::mutex Lock;
        std::atomic<int> Ready{0};
        std::atomic<bool> Go{false};
        std::vector<std::thread> Clients;
        const auto Start = std::chrono::steady_clock::now();
        for (int C = 0; C < LoadClients; ++C)
            Clients.emplace_back([&, C] {
                std::vector<double> Own;
                long long OwnFailed = 0;
                ++Ready;
                while (!Go)
                    std::this_thread::yield();
                for (int R = 0; R < LoadRequests; ++R) {
                    const auto Sent = std::chrono::steady_clock::now();
                    auto Port = TRemoteMessagePort::Create(QLatin1String(HelperLabel));
                    std::optional<QByteArray> Reply;
                    const bool Ok = Port &&
                                    Port->SendRequest(C * LoadRequests + R + 1, HelperListStatus, 1.0, 1.0,
                                                      &Reply) == mpSuccess &&
                                    Reply && Reply->startsWith("COUNT=50\n");
                    Own.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - Sent).count());
                    OwnFailed += !Ok;
                }
                std::lock_guard<std::mutex> Guard(Lock);
                Round.insert(Round.end(), Own.begin(), Own.end());
                Failed += OwnFailed;
            });
        while (Ready < LoadClients)
            std::this_thread::yield();
        Go = true;
        for (std::thread& T : Clients)
            T.join();
        State.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
        const std::pair<long long, long long> Counts = Flood.Stop();
        Flooded.first += Counts.first;
        Flooded.second += Counts.second;
        std::sort(Round.begin(), Round.end());
        RoundP99s.push_back(Round[Round.size() * 99 / 100]);
        Times.insert(Times.end(), Round.begin(), Round.end());
    }
    State.counters["requests"] = double(Times.size());
    State.counters["failed"] = double(Failed);
    ReportLatencies(State, Times);
    std::sort(RoundP99s.begin(), RoundP99s.end());
    State.counters["rounds"] = double(RoundP99s.size());
    State.counters["p99_median_of_rounds_ms"] = RoundP99s[RoundP99s.size() / 2] * 1e3;
    State.counters["p99_best_round_ms"] = RoundP99s.front() * 1e3;
    State.counters["p99_worst_round_ms"] = RoundP99s.back() * 1e3;
    State.counters["flood_connects"] = double(Flooded.first);
    // Connections of the other user that the kernel let through (0: the socket is the client's alone).
    State.counters["flood_let_in"] = double(Flooded.second);
}
BENCHMARK(BM_HelperUnderLoad)->Iterations(LoadRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    NamespaceFailure = BenchEnv::EnterPrivateNamespace();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
