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
#include <vector>

namespace {

// Rounds start at no particular moment of the helper's cycle or of the status timer, so that the
// worst of them comes near the worst a user can meet.
constexpr int AppearRounds = 8;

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
    std::vector<double> Times;
    for (auto _ : State) {
        State.PauseTiming();
        Network->SetPeerLinkUp(false);
        fmMain->UpdateHelperChecklist();
        QDeadlineTimer Down(60000);
        while (!fmMain->SendHelperMessage("LISTSTATUS").contains("STATUS0=OFFLINE\n") && !Down.hasExpired())
            BenchEnv::Pause(200);
        State.ResumeTiming();

        const auto Start = std::chrono::steady_clock::now();
        Network->SetPeerLinkUp(true);
        QDeadlineTimer Deadline(120000);
        while (!fmMain->Shares[0].IsMounted && !Deadline.hasExpired())
            BenchEnv::Pause(20);
        const double Spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

        State.PauseTiming();
        if (!fmMain->Shares[0].IsMounted) {
            State.SkipWithError("the share was not mounted within two minutes of its link coming up");
            return;
        }
        Times.push_back(Spent);
        UnmountVolume(fmMain->Shares[0].MountPoint);
        fmMain->RefreshMountStates();
        fmMain->Shares[0].AutoMountOnAppearAttempts = 0;
        State.ResumeTiming();
    }
    fmMain->StatusUpdateTimer->stop();
    const double Interval = fmMain->SSHStatusFrequency;
    const double Median = BenchEnv::Median(Times), Worst = *std::max_element(Times.begin(), Times.end());
    State.counters["median_s"] = Median;
    State.counters["worst_s"] = Worst;
    State.counters["median_in_poll_intervals"] = Median / Interval;
    State.counters["worst_in_poll_intervals"] = Worst / Interval;
    std::printf("server appears -> mounted, %d servers offline beside it: median %.2f s = %.2f intervals, "
                "worst %.2f s = %.2f intervals (%zu rounds, interval %.0f s)\n",
                int(State.range(0)), Median, Median / Interval, Worst, Worst / Interval, Times.size(),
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
