// Click-to-mounted for an SMB share whose server must answer a ping first, against a bare
// `gio mount` of the same share, measured side by side in one run: each round mounts the share
// from the status-bar menu and then with gio, and unmounts both times. Samba and GVfs run in
// namespaces of this benchmark.
#include "benchapp.h"
#include "benchenv.h"
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools.h"
#include "netfsmount.h"

#include <QAction>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rounds = 12;
const QString Caption = QStringLiteral("Office files");
const QString ShareURI = QStringLiteral("smb://%1@127.0.0.1:%2/private/")
                             .arg(E2E::TSambaServer::User)
                             .arg(E2E::TSambaServer::Port);

E2E::TSessionBus* Bus = nullptr;
E2E::TSambaServer* Samba = nullptr;

TNetworkShare SmbShare() {
    TNetworkShare Share;
    InitShare(Share);
    Share.MenuName = Caption;
    Share.autoMenuName = false;
    Share.isEnabledInMenu = true;
    Share.ShareType = stSMB;
    Share.URL = QStringLiteral("127.0.0.1");
    Share.Port = E2E::TSambaServer::Port;
    Share.RemotePath = QStringLiteral("/private");
    Share.UseLogin = true;
    Share.Username = E2E::TSambaServer::User;
    Share.Password = E2E::TSambaServer::Password;
    Share.UseVolumes = true;
    return Share;
}

// Runs gio with Arguments, Input on its standard input; true when it succeeded.
bool RunGio(const QStringList& Arguments, const QByteArray& Input = QByteArray()) {
    QProcess Gio;
    Gio.start(QStringLiteral("gio"), Arguments);
    Gio.write(Input);
    Gio.closeWriteChannel();
    const bool Ok =
        Gio.waitForFinished(30000) && Gio.exitStatus() == QProcess::NormalExit && Gio.exitCode() == 0;
    if (!Ok)
        qWarning("gio %s: %s %s", qPrintable(Arguments.join(QLatin1Char(' '))),
                 Gio.readAllStandardOutput().constData(), Gio.readAllStandardError().constData());
    return Ok;
}

// gio asks for what the address lacks, one answer a line: the domain and the password.
bool GioMount() {
    return RunGio({QStringLiteral("mount"), ShareURI},
                  ("WORKGROUP\n" + E2E::TSambaServer::Password + "\n").toUtf8());
}

bool GioUnmount() {
    return RunGio({QStringLiteral("mount"), QStringLiteral("-u"), ShareURI});
}

// One click on the share's menu item; the time until the handler has mounted it and rebuilt the
// menu, or a negative value.
double ClickToMounted() {
    QAction* Item = MenuTest::ShareItem(fmMain, Caption);
    if (!Item)
        return -1;
    QElapsedTimer Clock;
    Clock.start();
    Item->trigger();
    const double Took = double(Clock.nsecsElapsed()) / 1e9;
    return fmMain->Shares.value(0).IsMounted ? Took : -1;
}

void Unmount() {
    if (fmMain->Shares.value(0).IsMounted)
        fmMain->UnmountShare(fmMain->Shares[0]);
}

void BM_ClickToMountedSMB(benchmark::State& State) {
    if (!ApplicationBenchFailure().isEmpty()) {
        State.SkipWithError(ApplicationBenchFailure().toUtf8().constData());
        return;
    }
    fmMain->SuccessFullPingRequired = true;
    fmMain->ShowNotifications = true;
    fmMain->RevealInFileManager = [](const QString&, bool) {};
    fmMain->Shares = {SmbShare()};
    fmMain->UpdateTrayMenu();
    // Once each before measuring: the first mount of a session starts GVfs's SMB backend.
    if (ClickToMounted() < 0) {
        const QString Why = QStringLiteral("the share did not mount from the menu:\n") +
                            MenuTest::LogLines(fmMain).join(QLatin1Char('\n'));
        State.SkipWithError(Why.toUtf8().constData());
        return;
    }
    Unmount();
    if (!GioMount() || !GioUnmount()) {
        State.SkipWithError("gio mount of the share failed");
        return;
    }
    std::vector<double> App, Gio;
    for (auto _ : State) {
        const double Took = ClickToMounted();
        Unmount();
        QElapsedTimer Clock;
        Clock.start();
        const bool GioMounted = GioMount();
        const double GioTook = double(Clock.nsecsElapsed()) / 1e9;
        GioUnmount();
        if (Took < 0 || !GioMounted) {
            State.SkipWithError("a mount failed");
            return;
        }
        State.SetIterationTime(Took);
        App.push_back(Took);
        Gio.push_back(GioTook);
        fmMain->dbMenu_ClearLogClick();
    }
    BenchEnv::ReportTimes(State, App);
    BenchEnv::ReportTimes(State, Gio, "gio_");
    State.counters["ratio"] = State.counters["median_ms"] / State.counters["gio_median_ms"];
}
BENCHMARK(BM_ClickToMountedSMB)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const QString Namespace = BenchEnv::EnterPrivateNamespace();
    qputenv("DROVANA_SOURCE_DIR", DROVANA_BENCH_SOURCE_DIR);
    E2E::TSessionBus SessionBus;
    E2E::TSambaServer Server;
    Bus = &SessionBus;
    Samba = &Server;
    TBenchApplication With;
    With.OwnSessionBus = true;
    With.NetworkUp = true;
    With.Prepare = [&]() -> QString {
        if (!Namespace.isEmpty())
            return Namespace;
        for (const char* Program : {"gio", "ping", "smbd"})
            if (!E2E::HaveProgram(QLatin1String(Program)))
                return QLatin1String(Program) + QStringLiteral(" is missing");
        for (const E2E::TStartResult& Started : {SessionBus.Start(), Server.Start()})
            if (!Started.Ok)
                return Started.Reason;
        SetNetFSMountTimeout(20000);
        return QString();
    };
    return RunApplicationBenchmarks(argc, argv, With);
}
