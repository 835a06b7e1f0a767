// Click-to-mounted for an SSHFS share whose server must answer a ping first, from the status-bar
// menu, against the same steps made directly: a ping, then the bare sshfs command that mounts the
// same server's root into the same folder, both started from this process. Both run in turns in
// one run, against an sshd on 127.0.0.1 inside a private network and mount namespace of this
// benchmark; the ratio of their mean times is reported.
#include "benchapp.h"
#include "benchnamespace.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "ping.h"
#include "processrunner.h"
#include "sshsupport.h"
#include "sshtools.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 15;

E2E::TSSHServer* Server = nullptr;
QString Parent;

QString Folder() {
    return Parent + QStringLiteral("/Root (127.0.0.1)");
}

bool Mounted() {
    return E2E::IsMountPoint(Folder());
}

QAction* ShareItem() {
    for (QAction* Item : fmMain->TrayMenu->actions())
        if (Item->text() == QLatin1String("Files over SSH"))
            return Item;
    return nullptr;
}

double Seconds(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The bare steps: a ping, then the command as a user would type it.
bool BareMount() {
    if (!RunPing(QStringLiteral("127.0.0.1"), 2, 2).Answered)
        return false;
    TProcessRequest Request;
    Request.Program = QStringLiteral("/usr/bin/sshfs");
    Request.Arguments = {QStringLiteral("-p"),
                         QString::number(E2E::TSSHServer::Port),
                         QStringLiteral("-o"),
                         QStringLiteral("StrictHostKeyChecking=accept-new"),
                         E2E::TSSHServer::KeyUser + QStringLiteral("@127.0.0.1:/"),
                         Folder()};
    Request.DiscardOutput = true;
    return RunProcess(Request).Succeeded();
}

void BM_SSHFSClickToMounted(benchmark::State& State) {
    if (!Server) {
        State.SkipWithError("no sshd: the benchmark needs root for its own namespaces");
        return;
    }
    TNetworkShare Share;
    InitShare(Share);
    Share.MenuName = QStringLiteral("Files over SSH");
    Share.autoMenuName = false;
    Share.isEnabledInMenu = true;
    Share.ShareType = stSSHFS;
    Share.URL = QStringLiteral("127.0.0.1");
    Share.Port = E2E::TSSHServer::Port;
    Share.Username = E2E::TSSHServer::KeyUser;
    Share.UseVolumes = false;
    Share.CustomMountPath = Parent + QLatin1Char('/');
    fmMain->Shares = {Share};
    fmMain->SuccessFullPingRequired = true;
    fmMain->UpdateTrayMenu();
    // The folder the route makes for the share; the bare command needs it made beforehand.
    QDir().mkpath(Folder());

    std::vector<double> Click, Bare;
    for (auto _ : State) {
        State.PauseTiming();
        const auto BareStart = std::chrono::steady_clock::now();
        const bool BareOk = BareMount();
        Bare.push_back(Seconds(BareStart));
        if (!BareOk || !Mounted() || !UnmountVolume(Folder()).isEmpty()) {
            State.SkipWithError("the bare sshfs command did not mount and unmount");
            return;
        }
        fmMain->RefreshMountStates();
        fmMain->UpdateTrayMenu();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QAction* Item = ShareItem();
        State.ResumeTiming();

        const auto ClickStart = std::chrono::steady_clock::now();
        Item->trigger();
        // The click asks for the mount, which then runs from the event loop.
        MenuTest::MountRequestsDone(fmMain);
        Click.push_back(Seconds(ClickStart));

        State.PauseTiming();
        if (!fmMain->Shares[0].IsMounted || !Mounted() || !UnmountVolume(Folder()).isEmpty()) {
            State.SkipWithError("the click did not mount");
            return;
        }
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
    const auto Mean = [](const std::vector<double>& Times) {
        double Sum = 0;
        for (const double T : Times)
            Sum += T;
        return Times.empty() ? 0 : Sum / double(Times.size());
    };
    State.counters["click_ms"] = Mean(Click) * 1e3;
    State.counters["bare_sshfs_ms"] = Mean(Bare) * 1e3;
    State.counters["ratio"] = Mean(Bare) > 0 ? Mean(Click) / Mean(Bare) : 0;
}
BENCHMARK(BM_SSHFSClickToMounted)->Iterations(Rounds)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The server's port and the test accounts exist only in the benchmark's own namespace.
    const QString Namespace = BenchEnv::EnterPrivateNamespace();
    if (!Namespace.isEmpty())
        std::fprintf(stderr, "bench_sshfs: %s\n", qPrintable(Namespace));
    const bool Inside = Namespace.isEmpty();
    QTemporaryDir Dir;
    E2E::TSSHServer SSH;
    if (Inside) {
        Parent = Dir.filePath(QStringLiteral("mount dir's"));
        QDir().mkpath(Parent);
        const E2E::TStartResult Started = SSH.Start();
        if (Started.Ok)
            Server = &SSH;
        else
            std::fprintf(stderr, "bench_sshfs: %s\n", qPrintable(Started.Reason));
    }
    TBenchApplication With;
    With.NetworkUp = Inside;
    const int Result = RunApplicationBenchmarks(argc, argv, With);
    if (Server && Mounted())
        UnmountVolume(Folder());
    Server = nullptr;
    return Result;
}
