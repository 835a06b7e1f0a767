// How soon a share follows its server, against the real helper daemon inside a network and mount
// namespace of this benchmark: the time from a server's link coming up to its share mounted by
// the status timer, with the share watched alone and among 49 others whose servers stay away.
// What the polling costs while nothing happens is measured on a desktop by bench_desktop.
#include "benchapp.h"
#include "benchenv.h"
#include "drovanaprogram.h"
#include "eventpeers.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "netnamespace.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// A server appears at any moment of the helper's cycle (a pass over its list, then a wait that
// serves requests) and of the application's status timer. Round K brings the link up at
// (K + 0.5) / AppearRounds of the helper's cycle, and the status timer's next tick comes
// ((K * PollStride) % AppearRounds + 0.5) / AppearRounds of its interval after that: every stretch
// of either cycle once, paired so that they cover all combinations evenly. The worst of the rounds
// is what tells whether a user ever waits too long.
constexpr int AppearRounds = 12;
constexpr int PollStride = 5;
static_assert(std::gcd(AppearRounds, PollStride) == 1);

using TClock = std::chrono::steady_clock;

E2E::THelperDaemon* Helper = nullptr;
E2E::TPeerNetwork* Network = nullptr;

TNetworkShare WaitingShare(int I) {
    static const TNetworkShareType Types[] = {stSMB, stAFP, stNFS, stWebDav, stFTP};
    TNetworkShare S;
    InitShare(S);
    S.MenuName = QStringLiteral("Share %1").arg(I);
    S.autoMenuName = false;
    S.isEnabledInMenu = true;
    S.ShareType = Types[I % 5];
    S.UseVolumes = true;
    S.UseSSL = false;
    S.PingFirst = false;
    // Addresses on the peer's link where nobody answers.
    S.URL = QStringLiteral("192.0.2.%1").arg(10 + I);
    S.RemotePath = QStringLiteral("/data");
    S.AutoMountOnAppear = true;
    return S;
}

// Waits for the helper's next pass to begin: the moment this namespace's echo requests go up, as
// the pass sends them all at once (the helper is the only one that sends any here). When it was
// seen; none after TimeoutMs, or when the counters cannot be read.
std::optional<TClock::time_point> NextPassStart(int TimeoutMs) {
    const qint64 Before = BenchEnv::EchoRequestsSent();
    if (Before < 0)
        return std::nullopt;
    const QDeadlineTimer Deadline(TimeoutMs);
    while (!Deadline.hasExpired()) {
        BenchEnv::Pause(2);
        if (BenchEnv::EchoRequestsSent() > Before)
            return TClock::now();
    }
    return std::nullopt;
}

// Runs the event loop until At.
void PauseUntil(TClock::time_point At) {
    for (auto Left = At - TClock::now(); Left > TClock::duration::zero(); Left = At - TClock::now())
        BenchEnv::Pause(
            int(std::max<qint64>(1, std::chrono::duration_cast<std::chrono::milliseconds>(Left).count())));
}

bool Ready(benchmark::State& State) {
    if (Helper && Network)
        return true;
    State.SkipWithError("no peers: the benchmark needs root for its own namespaces, rclone and dbus-daemon");
    return false;
}

// The peer's link comes up while a share waits for its WebDAV server there: the time until the
// status timer has mounted it, also in poll intervals (the target is at most 2). The shares of the
// argument wait meanwhile for servers that never come, and the helper pings them all the time.
void BM_ServerLinkUpToMounted(benchmark::State& State) {
    if (!Ready(State))
        return;
    TNetworkShare Share = WaitingShare(0);
    Share.MenuName = QStringLiteral("Peer files");
    Share.ShareType = stWebDav;
    Share.URL = E2E::TPeerNetwork::PeerAddress;
    Share.Port = E2E::TPeerWebDavServer::Port;
    Share.RemotePath = QStringLiteral("/");
    Share.UseLogin = true;
    Share.Username = E2E::TPeerWebDavServer::User;
    Share.Password = E2E::TPeerWebDavServer::Password;
    fmMain->Shares = {Share};
    for (int I = 1; I <= State.range(0); ++I)
        fmMain->Shares.append(WaitingShare(I));
    fmMain->SuccessFullPingRequired = false;
    fmMain->UseSSHStatusPolling = true;
    fmMain->SSHStatusFrequency = 5;
    fmMain->ApplyStatusTimerSettings();
    const int IntervalMs = fmMain->SSHStatusFrequency * 1000;

    // The helper's cycle, from the starts of its passes while the peer is away.
    Network->SetPeerLinkUp(false);
    fmMain->UpdateHelperChecklist();
    std::vector<double> Gaps;
    std::optional<TClock::time_point> Previous = NextPassStart(30000);
    for (int I = 0; I < 3 && Previous; ++I) {
        const std::optional<TClock::time_point> Next = NextPassStart(30000);
        if (Next)
            Gaps.push_back(std::chrono::duration<double>(*Next - *Previous).count());
        Previous = Next;
    }
    if (Gaps.size() < 3) {
        State.SkipWithError("the helper's passes cannot be told: no echo requests seen in this namespace");
        return;
    }
    const double Cycle = BenchEnv::Median(Gaps);

    std::vector<double> Times;
    int Round = 0;
    for (auto _ : State) {
        State.PauseTiming();
        Network->SetPeerLinkUp(false);
        fmMain->UpdateHelperChecklist();
        QDeadlineTimer Down(60000);
        while (!fmMain->SendHelperMessage("LISTSTATUS").contains("STATUS0=OFFLINE\n") && !Down.hasExpired())
            BenchEnv::Pause(200);
        const std::optional<TClock::time_point> Pass = NextPassStart(int(Cycle * 3000) + 5000);
        if (!Pass) {
            State.SkipWithError("the helper began no pass over its list");
            return;
        }
        const double HelperPhase = (Round + 0.5) / AppearRounds;
        const double PollPhase = ((Round * PollStride) % AppearRounds + 0.5) / AppearRounds;
        ++Round;
        PauseUntil(*Pass + std::chrono::duration_cast<TClock::duration>(
                               std::chrono::duration<double>(HelperPhase * Cycle)));
        // The status timer ticks PollPhase of its interval from now, and every interval after that.
        fmMain->StatusUpdateTimer->stop();
        QTimer::singleShot(int(PollPhase * IntervalMs), fmMain, [] {
            fmMain->StatusUpdateTimer->start();
            fmMain->StatusUpdateTimerTimer();
        });
        State.ResumeTiming();

        const auto Start = TClock::now();
        Network->SetPeerLinkUp(true);
        QDeadlineTimer Deadline(120000);
        while (!fmMain->Shares[0].IsMounted && !Deadline.hasExpired())
            BenchEnv::Pause(20);
        const double Spent = std::chrono::duration<double>(TClock::now() - Start).count();

        State.PauseTiming();
        if (!fmMain->Shares[0].IsMounted) {
            State.SkipWithError("the share was not mounted within two minutes of its link coming up");
            return;
        }
        Times.push_back(Spent);
        std::fprintf(stderr,
                     "round %d: link up at %.2f of the helper's cycle, status timer %.2f of its interval "
                     "after it: mounted after %.2f s\n",
                     Round, HelperPhase, PollPhase, Spent);
        UnmountVolume(fmMain->Shares[0].MountPoint);
        fmMain->RefreshMountStates();
        fmMain->Shares[0].AutoMountOnAppearAttempts = 0;
        State.ResumeTiming();
    }
    fmMain->StatusUpdateTimer->stop();
    const double Interval = fmMain->SSHStatusFrequency;
    const double Median = BenchEnv::Median(Times), Worst = *std::max_element(Times.begin(), Times.end());
    State.counters["worst_s"] = Worst;
    State.counters["worst_in_poll_intervals"] = Worst / Interval;
    State.counters["median_s"] = Median;
    State.counters["median_in_poll_intervals"] = Median / Interval;
    State.counters["helper_cycle_s"] = Cycle;
    std::printf("server appears -> mounted, %d servers offline beside it: worst %.2f s = %.2f intervals, "
                "median %.2f s = %.2f intervals (%zu rounds spread over the helper's cycle of %.2f s and the "
                "interval of %.0f s)\n",
                int(State.range(0)), Worst, Worst / Interval, Median, Median / Interval, Times.size(), Cycle,
                Interval);
    fmMain->Shares.clear();
    fmMain->UpdateHelperChecklist();
}
BENCHMARK(BM_ServerLinkUpToMounted)
    ->ArgName("offline_beside")
    ->Arg(0)
    ->Arg(49)
    ->Iterations(AppearRounds)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const QString Namespace = BenchEnv::EnterPrivateNamespace();
    if (!Namespace.isEmpty())
        std::fprintf(stderr, "bench_events: %s\n", qPrintable(Namespace));
    const bool Inside = Namespace.isEmpty();
    E2E::TPeerNetwork PeerNetwork;
    E2E::TSessionBus Bus;
    E2E::TPeerWebDavServer Dav;
    E2E::THelperDaemon Daemon;
    if (Inside) {
        QString Failure = PeerNetwork.Start();
        // The program must stay online while the peer's link is down.
        if (Failure.isEmpty() && !E2E::AddStandbyLink())
            Failure = QStringLiteral("no second link");
        for (const E2E::TStartResult& Started : {Bus.Start(), Dav.Start(PeerNetwork)})
            if (Failure.isEmpty() && !Started.Ok)
                Failure = Started.Reason;
        if (Failure.isEmpty())
            Network = &PeerNetwork;
        else
            std::fprintf(stderr, "bench_events: %s\n", qPrintable(Failure));
    }
    // The helper is started once the application is there, with the message-port folder set then.
    TBenchApplication With;
    With.OwnSessionBus = Network != nullptr;
    With.Started = [&] {
        if (!Network)
            return;
        const E2E::TStartResult Started = Daemon.Start(BenchEnv::HelperProgram(DROVANA_BENCH_HELPER_PATH));
        if (Started.Ok)
            Helper = &Daemon;
        else
            std::fprintf(stderr, "bench_events: %s\n", qPrintable(Started.Reason));
    };
    const int Result = RunApplicationBenchmarks(argc, argv, With);
    Helper = nullptr;
    Network = nullptr;
    return Result;
}
