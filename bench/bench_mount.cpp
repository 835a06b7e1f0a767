// Click-to-mounted for an SMB share whose server must answer a ping first, against the same two
// steps made directly, measured side by side in one run: each round mounts the share from the
// status-bar menu and then with a ping and a bare GIO mount call, both in this process, and
// unmounts both times. A second benchmark measures how long the application takes to handle an
// event while a mount waits on a server that has stopped answering. Samba and GVfs run in
// namespaces of this benchmark.
// GIO first: its headers use a word that Qt defines as a macro.
#include <gio/gio.h>

#include "benchapp.h"
#include "benchenv.h"
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools.h"
#include "netfsmount.h"
#include "ping.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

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

struct TBareMount {
    bool Done = false;
    bool Asked = false;
    GError* Error = nullptr;
};

void AnswerPassword(GMountOperation* Operation, gchar*, gchar*, gchar*, GAskPasswordFlags, gpointer Data) {
    auto* Mount = static_cast<TBareMount*>(Data);
    if (Mount->Asked) {
        g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    Mount->Asked = true;
    g_mount_operation_set_username(Operation, E2E::TSambaServer::User.toUtf8().constData());
    g_mount_operation_set_password(Operation, E2E::TSambaServer::Password.toUtf8().constData());
    g_mount_operation_reply(Operation, G_MOUNT_OPERATION_HANDLED);
}

void BareMountFinished(GObject* Source, GAsyncResult* Result, gpointer Data) {
    auto* Mount = static_cast<TBareMount*>(Data);
    g_file_mount_enclosing_volume_finish(G_FILE(Source), Result, &Mount->Error);
    Mount->Done = true;
}

// What the application does for the share, made directly: a ping of the server, then the GIO
// mount of the share, waited for on a context of its own.
bool BareMount() {
    if (!RunPing(QStringLiteral("127.0.0.1"), 2, 2).Answered)
        return false;
    GMainContext* Context = g_main_context_new();
    g_main_context_push_thread_default(Context);
    GFile* File = g_file_new_for_uri(ShareURI.toUtf8().constData());
    GMountOperation* Operation = g_mount_operation_new();
    TBareMount Mount;
    g_signal_connect(Operation, "ask-password", G_CALLBACK(AnswerPassword), &Mount);
    g_file_mount_enclosing_volume(File, G_MOUNT_MOUNT_NONE, Operation, nullptr, BareMountFinished, &Mount);
    while (!Mount.Done)
        g_main_context_iteration(Context, TRUE);
    const bool Ok = Mount.Error == nullptr;
    if (!Ok)
        qWarning("bare mount: %s", Mount.Error->message);
    g_clear_error(&Mount.Error);
    g_object_unref(Operation);
    g_object_unref(File);
    g_main_context_pop_thread_default(Context);
    g_main_context_unref(Context);
    return Ok;
}

bool BareUnmount() {
    QProcess Gio;
    Gio.start(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-u"), ShareURI});
    return Gio.waitForFinished(30000) && Gio.exitStatus() == QProcess::NormalExit && Gio.exitCode() == 0;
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
    // The click asks for the mount, which then runs from the event loop.
    if (!MenuTest::MountRequestsDone(fmMain))
        return -1;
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
    if (!BareMount() || !BareUnmount()) {
        State.SkipWithError("the bare mount of the share failed");
        return;
    }
    std::vector<double> App, Bare;
    for (auto _ : State) {
        const double Took = ClickToMounted();
        Unmount();
        QElapsedTimer Clock;
        Clock.start();
        const bool BareMounted = BareMount();
        const double BareTook = double(Clock.nsecsElapsed()) / 1e9;
        BareUnmount();
        if (Took < 0 || !BareMounted) {
            State.SkipWithError("a mount failed");
            return;
        }
        State.SetIterationTime(Took);
        App.push_back(Took);
        Bare.push_back(BareTook);
        fmMain->dbMenu_ClearLogClick();
    }
    BenchEnv::ReportTimes(State, App);
    BenchEnv::ReportTimes(State, Bare, "bare_");
    State.counters["ratio"] = State.counters["median_ms"] / State.counters["bare_median_ms"];
}
BENCHMARK(BM_ClickToMountedSMB)->Iterations(Rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

// While a mount waits on the Samba server whose processes are stopped (it answers nothing until
// the mount gives up, about 20 s later), a thread of the benchmark posts an event to the
// application every 20 ms, as a click or a repaint would come; the time until the application
// handles each is taken over the whole wait. A menu opened meanwhile is timed too.
void BM_EventLoopWhileMountWaits(benchmark::State& State) {
    if (!ApplicationBenchFailure().isEmpty()) {
        State.SkipWithError(ApplicationBenchFailure().toUtf8().constData());
        return;
    }
    fmMain->SuccessFullPingRequired = true;
    fmMain->RevealInFileManager = [](const QString&, bool) {};
    fmMain->Shares = {SmbShare()};
    fmMain->UpdateTrayMenu();
    Samba->Pause();
    std::vector<double> Handled, MenuOpens;
    double Waited = 0;
    for (auto _ : State) {
        QAction* Item = MenuTest::ShareItem(fmMain, Caption);
        if (!Item) {
            State.SkipWithError("no menu item for the share");
            break;
        }
        std::atomic<bool> Posting{true};
        std::thread Poster([&] {
            while (Posting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const auto Posted = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(
                    fmMain,
                    [&Handled, &MenuOpens, Posted] {
                        if (!fmMain->MountInProgress())
                            return;
                        Handled.push_back(
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - Posted).count());
                        // Every fiftieth event opens the menu, as a click on the icon would.
                        if (Handled.size() % 50 != 0)
                            return;
                        QElapsedTimer Open;
                        Open.start();
                        fmMain->TrayMenu->popup(QPoint(10, 10));
                        QCoreApplication::processEvents();
                        if (fmMain->TrayMenu->isVisible())
                            MenuOpens.push_back(double(Open.nsecsElapsed()) / 1e9);
                        fmMain->TrayMenu->hide();
                    },
                    Qt::QueuedConnection);
            }
        });
        QElapsedTimer Clock;
        Clock.start();
        Item->trigger();
        const bool Ended = MenuTest::MountRequestsDone(fmMain, 180000);
        Waited = double(Clock.nsecsElapsed()) / 1e9;
        Posting = false;
        Poster.join();
        QCoreApplication::processEvents();
        State.SetIterationTime(Waited);
        if (!Ended || fmMain->Shares.value(0).IsMounted) {
            State.SkipWithError("the mount did not end as failed");
            break;
        }
    }
    Samba->Resume();
    BenchEnv::ReportTimes(State, Handled, "event_");
    BenchEnv::ReportTimes(State, MenuOpens, "menu_open_");
    State.counters["events"] = double(Handled.size());
    State.counters["wait_s"] = Waited;
}
BENCHMARK(BM_EventLoopWhileMountWaits)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
