// The helper daemon answering LISTSTATUS for a 200-entry watch list, one connection per request,
// as the application's status poll asks it.

#include "helperprotocol.h"
#include "messageport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int Entries = 200;
constexpr int Requests = 1000;

// A helper of its own on a temporary socket, answering this program.
class TBenchHelper {
public:
    TBenchHelper() {
        FDir.setAutoRemove(true);
        const QString Record = FDir.filePath(QStringLiteral("client"));
        QFile File(Record);
        File.open(QIODevice::WriteOnly);
        File.write("Executable=" + QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))) +
                   "\nUser=" + QByteArray::number(::getuid()) + "\n");
        File.close();
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
        qputenv("DROVANA_HELPER_CLIENT_FILE", Record.toUtf8());
        const char* Argv[] = {DROVANA_BENCH_HELPER_PATH, nullptr};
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

void BM_HelperListStatus(benchmark::State& State) {
    TBenchHelper Helper;
    QList<THelperChecklistEntry> List;
    for (int I = 0; I < Entries; ++I)
        List.append({QStringLiteral("127.0.0.1"), QString(), false});
    if (!Helper.Ask(BuildHelperChecklist(List).toUtf8()).startsWith("LIST UPDATED")) {
        State.SkipWithError("the helper did not take the list");
        return;
    }
    // The first pass pings every entry once; afterwards the loop only serves.
    for (int I = 0; I < 600 && Helper.Ask(HelperListStatus).contains("=NEW\n"); ++I)
        QThread::msleep(100);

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
    std::sort(Times.begin(), Times.end());
    State.counters["median_ms"] = Times[Times.size() / 2] * 1e3;
    State.counters["p99_ms"] = Times[Times.size() * 99 / 100] * 1e3;
    State.counters["max_ms"] = Times.back() * 1e3;
}
BENCHMARK(BM_HelperListStatus)->Iterations(Requests)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
