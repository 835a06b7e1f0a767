// What the status polling costs and what it buys, against the real helper daemon inside a network
// and mount namespace of this benchmark: the CPU time and wake-ups of the application and of the
// helper while the application sits idle with 50 shares waiting for their servers, and the time
// from a server's link coming up to its share mounted by the status timer.
//
// The idle span is DROVANA_BENCH_IDLE_SECONDS (600 by default).
#include "benchapp.h"
#include "benchenv.h"
#include "drovanaprogram.h"
#include "eventpeers.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "netnamespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int AppearRounds = 3;

E2E::THelperDaemon* Helper = nullptr;
E2E::TPeerNetwork* Network = nullptr;

// Seconds of CPU, user and system, and context switches (each one a wake-up of some thread).
struct TUsage {
    double CPU = 0;
    qint64 Switches = 0;
};

TUsage operator-(const TUsage& A, const TUsage& B) {
    return {A.CPU - B.CPU, A.Switches - B.Switches};
}

// Of a process from /proc: its own CPU with that of the children it waited for (the helper's ping
// and probes), and the switches of all its threads.
TUsage UsageOf(const QString& Pid) {
    TUsage Usage;
    const QByteArray Stat = E2E::ReadFile("/proc/" + Pid + "/stat");
    // The fields after the command name, which may hold blanks, from field 3 on.
    const QList<QByteArray> Fields = Stat.mid(Stat.lastIndexOf(')') + 2).split(' ');
    const double Tick = double(::sysconf(_SC_CLK_TCK));
    for (const int Field : {14, 15, 16, 17})
        Usage.CPU += Fields.value(Field - 3).toDouble() / Tick;
    const QString Tasks = "/proc/" + Pid + "/task";
    for (const QString& Task : QDir(Tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QByteArray& Line : E2E::ReadFile(Tasks + '/' + Task + "/status").split('\n'))
            if (Line.startsWith("voluntary_ctxt_switches:") || Line.startsWith("nonvoluntary_ctxt_switches:"))
                Usage.Switches += Line.mid(Line.indexOf(':') + 1).trimmed().toLongLong();
    return Usage;
}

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

// The application idles with 50 shares whose servers never appear, polling on at the default
// interval; the helper pings their servers the whole time.
void BM_IdlePollingWith50Shares(benchmark::State& State) {
    if (!Ready(State))
        return;
    const int Seconds = qEnvironmentVariableIntValue("DROVANA_BENCH_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("DROVANA_BENCH_IDLE_SECONDS")
                            : 600;
    fmMain->Shares.clear();
    for (int I = 0; I < 50; ++I)
        fmMain->Shares.append(WaitingShare(I));
    fmMain->UpdateTrayMenu();
    fmMain->UpdateHelperChecklist();
    fmMain->UseSSHStatusPolling = true;
    fmMain->SSHStatusFrequency = 5;
    fmMain->ApplyStatusTimerSettings();
    const QString Self = QString::number(::getpid());
    const QString HelperPid = QString::number(Helper->Pid());
    for (auto _ : State) {
        // The first ticks upload the list and the helper's first pass begins.
        BenchEnv::Pause(10000);
        const TUsage App = UsageOf(Self), Daemon = UsageOf(HelperPid);
        BenchEnv::Pause(Seconds * 1000);
        const TUsage AppSpent = UsageOf(Self) - App, DaemonSpent = UsageOf(HelperPid) - Daemon;
        const double Scale = 600.0 / Seconds;
        State.counters["app_cpu_s_per_10min"] = AppSpent.CPU * Scale;
        State.counters["helper_cpu_s_per_10min"] = DaemonSpent.CPU * Scale;
        State.counters["app_wakeups_per_min"] = double(AppSpent.Switches) * 60.0 / Seconds;
        State.counters["helper_wakeups_per_min"] = double(DaemonSpent.Switches) * 60.0 / Seconds;
    }
    fmMain->StatusUpdateTimer->stop();
    fmMain->Shares.clear();
    fmMain->UpdateHelperChecklist();
}
BENCHMARK(BM_IdlePollingWith50Shares)->Iterations(1)->Unit(benchmark::kSecond);

// The peer's link comes up while a share waits for its WebDAV server there: the time until the
// status timer has mounted it, also in poll intervals (the target is at most 2).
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
    fmMain->SuccessFullPingRequired = false;
    fmMain->UseSSHStatusPolling = true;
    fmMain->SSHStatusFrequency = 5;
    fmMain->ApplyStatusTimerSettings();
    double Total = 0, Worst = 0;
    int Rounds = 0;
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
        Total += Spent;
        Worst = std::max(Worst, Spent);
        ++Rounds;
        UnmountVolume(fmMain->Shares[0].MountPoint);
        fmMain->RefreshMountStates();
        fmMain->Shares[0].AutoMountOnAppearAttempts = 0;
        State.ResumeTiming();
    }
    fmMain->StatusUpdateTimer->stop();
    const double Interval = fmMain->SSHStatusFrequency;
    State.counters["mean_ms"] = Rounds ? Total / Rounds * 1e3 : 0;
    State.counters["worst_ms"] = Worst * 1e3;
    State.counters["worst_in_poll_intervals"] = Worst / Interval;
    fmMain->Shares.clear();
    fmMain->UpdateHelperChecklist();
}
BENCHMARK(BM_ServerLinkUpToMounted)->Iterations(AppearRounds)->Unit(benchmark::kMillisecond);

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
        const E2E::TStartResult Started = Daemon.Start(DROVANA_BENCH_HELPER_PATH);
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
