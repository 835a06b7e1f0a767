// The application as a user meets it on a desktop: the time from starting the program to its
// icon in the status area (0 and 500 shares, the helper answering; and with no helper, while the
// administrator's prompt for installing one stays open), and what it and the helper cost while
// nothing happens but the status polling.
// An X server, a session bus with GVfs and a status-area host run in namespaces of this benchmark.
#include "benchenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace BenchEnv;

constexpr int StartRuns = 15;
QString SetupFailure;
TDesktop* Desktop = nullptr;

// DROVANA_BENCH_APP names another build of the application, to compare two builds on one machine.
const QString AppProgram = qEnvironmentVariable("DROVANA_BENCH_APP", QStringLiteral(DROVANA_BENCH_APP_PATH));

bool Ready(benchmark::State& State) {
    if (SetupFailure.isEmpty())
        return true;
    State.SkipWithError(SetupFailure.toUtf8().constData());
    return false;
}

struct TStart {
    // Wall-clock time from starting the program to its icon shown, and the processor time the
    // program spent by then (load on the machine changes the first far more than the second).
    double Seconds = -1;
    double CpuSeconds = 0;
};

// Starts Program and waits for its icon.
TStart StartToIcon(E2E::TChild& App, const QString& Program, bool HelperAnswering) {
    TStart Result;
    Desktop->Tray().Reset();
    QElapsedTimer Clock;
    Clock.start();
    if (!App.Start(Program, {}, Desktop->Dir() + QStringLiteral("/app.log"),
                   Desktop->AppEnvironment(HelperAnswering)))
        return Result;
    if (!WaitUntil([] { return Desktop->Tray().IconShown(); }, 20000)) {
        // What the application said by then is all there is to tell why.
        QFile Log(Desktop->Dir() + QStringLiteral("/app.log"));
        if (Log.open(QIODevice::ReadOnly)) {
            const QByteArray Said = Log.readAll();
            std::fprintf(stderr, "no icon; the application's last words:\n%s\n",
                         Said.right(4000).constData());
        }
        return Result;
    }
    Result.Seconds = double(Clock.nsecsElapsed()) / 1e9;
    Result.CpuSeconds = CpuUseOf(pid_t(App.Pid())).Seconds;
    return Result;
}

// DROVANA_BENCH_COMPARE_APP names a second build (an earlier one, say): each round then starts
// both, one after the other, and the figures of both are reported with their ratio.
void Measure(benchmark::State& State, int Shares, bool HelperAnswering) {
    if (!Ready(State))
        return;
    WritePreferences(Desktop->ConfigFolder(), Shares);
    const QString Other = qEnvironmentVariable("DROVANA_BENCH_COMPARE_APP");
    std::vector<double> Times, Cpu, OtherTimes, OtherCpu;
    int OtherMissing = 0;
    for (auto _ : State) {
        E2E::TChild App;
        const TStart Start = StartToIcon(App, AppProgram, HelperAnswering);
        App.Stop();
        if (Start.Seconds < 0) {
            State.SkipWithError("the icon did not appear in the status area");
            return;
        }
        State.SetIterationTime(Start.Seconds);
        Times.push_back(Start.Seconds);
        Cpu.push_back(Start.CpuSeconds);
        // A build that shows no icon within 20 s is not asked again.
        if (!Other.isEmpty() && OtherMissing == 0) {
            E2E::TChild Second;
            const TStart Compared = StartToIcon(Second, Other, HelperAnswering);
            Second.Stop();
            if (Compared.Seconds < 0) {
                ++OtherMissing;
            } else {
                OtherTimes.push_back(Compared.Seconds);
                OtherCpu.push_back(Compared.CpuSeconds);
            }
        }
    }
    ReportTimes(State, Times);
    State.counters["cpu_median_ms"] = Median(Cpu) * 1e3;
    if (!Other.isEmpty()) {
        ReportTimes(State, OtherTimes, "other_");
        State.counters["other_cpu_median_ms"] = Median(OtherCpu) * 1e3;
        // 1 when the other build's icon did not appear within 20 s.
        State.counters["other_no_icon"] = OtherMissing;
    }
}

void BM_StartToTrayIcon(benchmark::State& State) {
    Measure(State, int(State.range(0)), true);
}
BENCHMARK(BM_StartToTrayIcon)
    ->ArgName("shares")
    ->Arg(0)
    ->Arg(500)
    ->Iterations(StartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// No helper: the wait for one and the administrator's prompt must not hold the icon back.
void BM_StartToTrayIcon_NoHelper(benchmark::State& State) {
    Measure(State, int(State.range(0)), false);
}
BENCHMARK(BM_StartToTrayIcon_NoHelper)
    ->ArgName("shares")
    ->Arg(0)
    ->Iterations(StartRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processor time and wake-ups while nothing happens, with the status polling on: started with 50
// shares that each wait for a server that never comes, on a network the application counts as up
// (a link besides loopback), left alone for a while after the start has settled, scaled to ten
// minutes. The helper checks those 50 servers the whole time; its own cost, and that of the ping
// processes it starts where it may not send echo requests itself, are reported beside the
// application's.
void BM_IdleCPU(benchmark::State& State) {
    if (!Ready(State))
        return;
    const int Asked = qEnvironmentVariableIntValue("DROVANA_BENCH_IDLE_SECONDS");
    const int Seconds = Asked > 0 ? std::max(10, Asked) : 60;
    if (!E2E::AddStandbyLink()) {
        State.SkipWithError("no link besides loopback for the application to count as a network");
        return;
    }
    // Nobody answers there: the other end of the link has no address.
    WritePreferences(Desktop->ConfigFolder(), int(State.range(0)), QStringLiteral("198.51.100."));
    for (auto _ : State) {
        E2E::TChild App;
        if (StartToIcon(App, AppProgram, true).Seconds < 0) {
            State.SkipWithError("the icon did not appear in the status area");
            break;
        }
        Pause(10000);
        const TCpuUse AppBefore = CpuUseOf(pid_t(App.Pid()));
        const TCpuUse HelperBefore = CpuUseOf(Desktop->HelperPid());
        QElapsedTimer Clock;
        Clock.start();
        Pause(Seconds * 1000);
        const double Window = double(Clock.nsecsElapsed()) / 1e9;
        const TCpuUse AppAfter = CpuUseOf(pid_t(App.Pid()));
        const TCpuUse HelperAfter = CpuUseOf(Desktop->HelperPid());
        State.SetIterationTime(Window);
        const double Scale = 600.0 / Window;
        const double AppCpu = (AppAfter.Seconds - AppBefore.Seconds) * Scale;
        const double AppWakeups = double(AppAfter.Wakeups - AppBefore.Wakeups) * Scale;
        const double HelperCpu = (HelperAfter.Seconds - HelperBefore.Seconds) * Scale;
        const double HelperWakeups = double(HelperAfter.Wakeups - HelperBefore.Wakeups) * Scale;
        const double PingsCpu = (HelperAfter.ChildrenSeconds - HelperBefore.ChildrenSeconds) * Scale;
        State.counters["window_s"] = Window;
        State.counters["app_cpu_s_per_10min"] = AppCpu;
        State.counters["app_wakeups_per_10min"] = AppWakeups;
        State.counters["helper_cpu_s_per_10min"] = HelperCpu;
        State.counters["helper_wakeups_per_10min"] = HelperWakeups;
        State.counters["helper_pings_cpu_s_per_10min"] = PingsCpu;
        std::printf("idle with polling, %d servers offline, per 10 minutes (from %.0f s): application %.2f s "
                    "CPU, %.0f wake-ups; helper %.2f s CPU, %.0f wake-ups; its pings %.2f s CPU\n",
                    int(State.range(0)), Window, AppCpu, AppWakeups, HelperCpu, HelperWakeups, PingsCpu);
        // What woke which thread, for finding the wake-ups that do nothing.
        std::fprintf(stderr, "idle, by thread of the application:\n%s",
                     qPrintable(ThreadUseBetween(AppBefore, AppAfter)));
        App.Stop();
    }
    E2E::RemoveStandbyLink();
}
BENCHMARK(BM_IdleCPU)->ArgName("shares")->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    SetupFailure = EnterPrivateNamespace();
    qputenv("DROVANA_SOURCE_DIR", DROVANA_BENCH_SOURCE_DIR);
    QCoreApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    TDesktop Session;
    if (SetupFailure.isEmpty())
        SetupFailure = Session.Start(AppProgram, HelperProgram(DROVANA_BENCH_HELPER_PATH));
    Desktop = &Session;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Desktop = nullptr;
    return 0;
}
