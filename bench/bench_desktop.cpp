// The application as a user meets it on a desktop: the time from starting the program to its
// icon in the status area (0 and 500 shares, the helper answering; and with no helper, while the
// administrator's prompt for installing one stays open), what it and the helper cost while
// nothing happens but the status polling, how soon its menu opens while the helper is busy
// pinging, and what it holds in memory with 500 shares once the menu and the preferences window
// have been opened.
// An X server, a session bus with GVfs and a status-area host run in namespaces of this benchmark.
#include "benchenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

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

// Starts Program on the desktop On (the one all benchmarks share when none is given) and waits
// for its icon.
TStart StartToIcon(E2E::TChild& App, const QString& Program, bool HelperAnswering, TDesktop* On = nullptr) {
    TDesktop& Session = On ? *On : *Desktop;
    TStart Result;
    // The helper quits when the application before this one quit.
    if (HelperAnswering && !Session.KeepHelperRunning().isEmpty())
        return Result;
    Session.Tray().Reset();
    QElapsedTimer Clock;
    Clock.start();
    if (!App.Start(Program, {}, Session.Dir() + QStringLiteral("/app.log"),
                   Session.AppEnvironment(HelperAnswering)))
        return Result;
    if (!WaitUntil([&Session] { return Session.Tray().IconShown(); }, 20000)) {
        // What the application said by then is all there is to tell why.
        QFile Log(Session.Dir() + QStringLiteral("/app.log"));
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
    ->Arg(20000)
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

// Offline servers: addresses on a link of this namespace whose other end is down, where a ping
// waits its whole deadline for an answer that never comes. The application's network is the
// standby link beside it.
constexpr const char* OfflineNetwork = "192.0.2.";

void RemoveOfflineLink() {
    E2E::RunIp({"link", "del", "drvoff0"});
}

bool AddOfflineLink() {
    RemoveOfflineLink();
    return E2E::RunIp({"link", "add", "drvoff0", "type", "veth", "peer", "name", "drvoff1"}) &&
           E2E::RunIp({"addr", "add", "192.0.2.1/24", "dev", "drvoff0"}) &&
           E2E::RunIp({"link", "set", "drvoff0", "up"});
}

// Where the status area's click on the icon puts the pointer.
constexpr int ClickX = 1200, ClickY = 10;

// The time from a click on the icon in the status area to the application's menu mapped on the
// X server, 150 clicks at no particular moment of the status polling (100 to 400 ms apart, the menu
// closed with Escape in between), while the helper pings 50 servers that never answer and the
// application asks it for their states every 5 seconds. Also reported: how many clicks showed no
// menu within 10 s, how many status requests the application sent meanwhile, and how many echo
// requests the helper sent (it sends them itself, so they are counted by this namespace's ICMP
// counters; nothing else here sends any). Without both the figures would not show the menu opening
// while the helper pings and is asked: the run then fails and reports none.
void BM_TrayMenuOpenWhilePinging(benchmark::State& State) {
    if (!Ready(State))
        return;
    const int Servers = int(State.range(0));
    const int Clicks = int(State.range(1));
    if (!E2E::AddStandbyLink() || !AddOfflineLink()) {
        State.SkipWithError("cannot make the links of the offline servers and of the application's network");
        return;
    }
    const auto Links = qScopeGuard([] {
        RemoveOfflineLink();
        E2E::RemoveStandbyLink();
    });
    WritePreferences(Desktop->ConfigFolder(), Servers, QLatin1String(OfflineNetwork));
    TWindowWatch Windows;
    if (const QString Failure = Windows.Start(Desktop->DisplayName()); !Failure.isEmpty()) {
        State.SkipWithError(Failure.toUtf8().constData());
        return;
    }
    std::vector<double> Times;
    int Missing = 0;
    for (auto _ : State) {
        E2E::TChild App;
        if (StartToIcon(App, AppProgram, true).Seconds < 0) {
            State.SkipWithError("the icon did not appear in the status area");
            return;
        }
        // The checklist is sent and the first pass of pings begins.
        Pause(3000);
        const qint64 EchoesBefore = EchoRequestsSent();
        const QString LogPath = Desktop->Dir() + QStringLiteral("/app.log");
        const qsizetype Asked = E2E::ReadFile(LogPath).count("Sending Message = LISTSTATUS");
        std::mt19937 Random(7);
        std::uniform_int_distribution<int> Gap(100, 400);
        for (int Click = 0; Click < Clicks; ++Click) {
            Pause(Gap(Random));
            Windows.Forget();
            const auto Start = std::chrono::steady_clock::now();
            if (!Desktop->Tray().Activate(ClickX, ClickY)) {
                State.SkipWithError("the icon is gone from the status area");
                return;
            }
            const std::optional<TWindowWatch::TMapped> Menu = Windows.WaitForMapped(true, 10000);
            if (!Menu) {
                ++Missing;
                continue;
            }
            Times.push_back(std::chrono::duration<double>(Menu->At - Start).count());
            Windows.PressEscape(Menu->Window);
            if (!Windows.WaitForUnmapped(Menu->Window, 10000)) {
                State.SkipWithError("the menu did not close on Escape");
                return;
            }
        }
        const qint64 EchoesAfter = EchoRequestsSent();
        const qsizetype StatusRequests = E2E::ReadFile(LogPath).count("Sending Message = LISTSTATUS") - Asked;
        App.Stop();
        if (EchoesBefore < 0 || EchoesAfter < 0) {
            State.SkipWithError("cannot read this namespace's ICMP counters (/proc/net/snmp)");
            return;
        }
        // The clicks take well over one pass of the helper over all its servers.
        const qint64 Echoes = EchoesAfter - EchoesBefore;
        if (Echoes < Servers || StatusRequests <= 0) {
            const QByteArray Why =
                QStringLiteral("during the clicks the helper sent %1 echo requests to its %2 "
                               "servers and the application asked it %3 times for their "
                               "states: the menu was not measured while the helper pings")
                    .arg(Echoes)
                    .arg(Servers)
                    .arg(StatusRequests)
                    .toUtf8();
            State.SkipWithError(Why.constData());
            return;
        }
        State.counters["status_requests"] = double(StatusRequests);
        State.counters["echo_requests"] = double(Echoes);
    }
    ReportTimes(State, Times);
    State.counters["no_menu"] = Missing;
    if (!Times.empty())
        std::printf(
            "tray menu opened %zu times while the helper pings %d offline servers (%.0f echo requests, "
            "%.0f status requests): median %.1f ms, p99 %.1f ms, max %.1f ms; %d clicks showed no menu\n",
            Times.size(), Servers, State.counters["echo_requests"].value,
            State.counters["status_requests"].value, State.counters["median_ms"].value,
            State.counters["p99_ms"].value, State.counters["max_ms"].value, Missing);
}
BENCHMARK(BM_TrayMenuOpenWhilePinging)
    ->ArgNames({"offline_servers", "clicks"})
    ->Args({50, 150})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// What the application holds in memory with 500 shares (VmRSS, and VmHWM, the most it held at
// once): once its icon is shown, while its menu is open after a click on the icon, and after the
// preferences window has been opened from the menu. Each round starts a desktop of its own (X
// server, session bus, status area, helper) and the program afresh, so that no round depends on
// what an earlier benchmark left of a shared one; the medians of the rounds are reported, in MB
// (10^6 bytes). A round that fails says why and ends the benchmark: figures are reported only
// when every round came through.
void BM_MemoryWith500Shares(benchmark::State& State) {
    if (!Ready(State))
        return;
    constexpr int SettleMs = 2000;
    // DROVANA_BENCH_SMAPS_DIR names a folder for the program's memory map at each stage
    // (STAGE.smaps), to find where the memory goes.
    const QString MapsFolder = qEnvironmentVariable("DROVANA_BENCH_SMAPS_DIR");
    std::map<std::string, std::vector<double>> Figures;
    int Round = 0;
    for (auto _ : State) {
        ++Round;
        const auto Fail = [&State, Round](const QString& Why) {
            State.SkipWithError(QStringLiteral("round %1: %2").arg(Round).arg(Why).toUtf8().constData());
        };
        TDesktop Own;
        if (const QString Failure = Own.Start(AppProgram, HelperProgram(DROVANA_BENCH_HELPER_PATH));
            !Failure.isEmpty())
            return Fail(QStringLiteral("the desktop of the round did not start: ") + Failure);
        // Why the X server cannot be reached, when it has gone.
        const auto Display = [&Own](const QString& What) {
            const QString Ended = Own.DisplayEnded();
            return Ended.isEmpty() ? What : What + QStringLiteral(" (") + Ended + QLatin1Char(')');
        };
        TWindowWatch Windows;
        if (const QString Failure = Windows.Start(Own.DisplayName()); !Failure.isEmpty())
            return Fail(Display(Failure));
        WritePreferences(Own.ConfigFolder(), 500);
        E2E::TChild App;
        if (StartToIcon(App, AppProgram, true, &Own).Seconds < 0)
            return Fail(Display(QStringLiteral("the icon did not appear in the status area")));
        const pid_t Pid = pid_t(App.Pid());
        // The figures of this round, kept only when the round comes through.
        std::vector<std::pair<std::string, TMemoryUse>> Stages;
        const auto Note = [&](const std::string& Stage) {
            Stages.emplace_back(Stage, MemoryOf(Pid));
            if (!MapsFolder.isEmpty()) {
                QFile Maps(MapsFolder +
                           QStringLiteral("/%1-%2.smaps").arg(QString::fromStdString(Stage)).arg(Round));
                if (Maps.open(QIODevice::WriteOnly))
                    Maps.write(E2E::ReadFile(QStringLiteral("/proc/%1/smaps").arg(Pid)));
            }
            return App.IsRunning();
        };
        Pause(SettleMs);
        if (!Note("icon"))
            return Fail(QStringLiteral("the program ended after its icon was shown"));

        Windows.Forget();
        if (!Own.Tray().Activate(ClickX, ClickY))
            return Fail(QStringLiteral("the click on the icon could not be sent"));
        const std::optional<TWindowWatch::TMapped> Menu = Windows.WaitForMapped(true, 20000);
        if (!Menu)
            return Fail(Display(QStringLiteral("a click on the icon showed no menu")));
        Pause(SettleMs);
        if (!Note("menu"))
            return Fail(QStringLiteral("the program ended while its menu was open"));
        Windows.PressEscape(Menu->Window);
        if (!Windows.WaitForUnmapped(Menu->Window, 10000))
            return Fail(Display(QStringLiteral("the menu did not close on Escape")));

        if (const QString Failure = Own.Tray().ClickMenuItem(QStringLiteral("Preferences"));
            !Failure.isEmpty())
            return Fail(Failure);
        if (!Windows.WaitForMapped(false, 20000))
            return Fail(Display(QStringLiteral("the preferences window did not open")));
        Pause(SettleMs);
        if (!Note("preferences"))
            return Fail(QStringLiteral("the program ended with its preferences window open"));
        App.Stop();
        for (const auto& [Stage, Use] : Stages) {
            PrintMemory(Stage.c_str(), Use);
            Figures[Stage + "_rss_mb"].push_back(Use.Resident / 1e6);
            Figures[Stage + "_peak_mb"].push_back(Use.PeakResident / 1e6);
        }
    }
    for (const auto& [Name, Values] : Figures)
        State.counters[Name] = Median(Values);
}
BENCHMARK(BM_MemoryWith500Shares)->Iterations(3)->Unit(benchmark::kSecond);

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
