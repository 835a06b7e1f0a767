// Loading and saving a preference file of 500 shares through the main window, as start-up and
// every hide of the preferences window do; and a list of 20 000 shares, loaded, shown in the share
// tree and the status-bar menu, and saved, which together must take under a second.
#include "benchapp.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

void FillShares(TNetworkShares& Shares, int Count) {
    Shares.clear();
    for (int I = 0; I < Count; ++I) {
        QString GUID;
        int Index = 0;
        AppendShare(Shares, GUID, Index, I % 25 == 0);
        TNetworkShare& Share = Shares[Index];
        Share.MenuName = QStringLiteral("Share %1 on the office server").arg(I);
        Share.URL = QStringLiteral("server%1.example.lan").arg(I);
        Share.RemotePath = QStringLiteral("/export/projects/%1/").arg(I);
        Share.ShareType = TNetworkShareType(I % 7);
        Share.Username = QStringLiteral("user%1").arg(I);
        Share.Password = QStringLiteral("a longer password %1").arg(I);
        Share.WOLMac = QStringLiteral("00:11:22:33:44:%1").arg(I % 100, 2, 10, QLatin1Char('0'));
        Share.AutoRunScript = QStringLiteral("/home/user/scripts/mounted-%1.sh").arg(I);
        Share.isEnabledInMenu = true;
    }
    // Each share falls back on the one before it, so that every pass that follows a fallback
    // looks GUIDs up.
    for (int I = 1; I < Count; ++I)
        if (!Shares[I].isSeparatorLine && !Shares[I - 1].isSeparatorLine)
            Shares[I].FallbackServerGUID = Shares[I - 1].ShareGUID;
}

constexpr int ManyShares = 20000;

// The list as the preference file holds it, loaded and shown as a start does.
void LoadManyShares() {
    FillShares(fmMain->Shares, ManyShares);
    fmMain->SavePreferences(true);
    fmMain->LoadPreferences();
    // The menu items that the new list replaced go as the event loop would let them go; left
    // waiting, every repetition would add tens of megabytes of them and slow the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fmMain->dbMenu_ClearLogClick();
}

void CheckManyShares(benchmark::State& State) {
    if (fmMain->Shares.size() != ManyShares)
        State.SkipWithError("the shares did not load");
    State.counters["shares"] = double(fmMain->Shares.size());
}

void BM_LoadAndSavePreferences(benchmark::State& State) {
    FillShares(fmMain->Shares, int(State.range(0)));
    fmMain->SavePreferences(true);
    for (auto _ : State) {
        fmMain->LoadPreferences();
        fmMain->SavePreferences(true);
        State.PauseTiming();
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
    if (fmMain->Shares.size() != State.range(0))
        State.SkipWithError("the shares did not survive the round trip");
}
BENCHMARK(BM_LoadAndSavePreferences)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_LoadPreferences(benchmark::State& State) {
    FillShares(fmMain->Shares, int(State.range(0)));
    fmMain->SavePreferences(true);
    for (auto _ : State) {
        fmMain->LoadPreferences();
        State.PauseTiming();
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
}
BENCHMARK(BM_LoadPreferences)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_SavePreferences(benchmark::State& State) {
    FillShares(fmMain->Shares, int(State.range(0)));
    for (auto _ : State) {
        fmMain->SavePreferences(true);
        State.PauseTiming();
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
}
BENCHMARK(BM_SavePreferences)->Arg(500)->Unit(benchmark::kMillisecond);

// The load reads the file, fills the list, the share tree and the status-bar menu, which are
// empty before it as at a start.
void BM_LoadManyShares(benchmark::State& State) {
    LoadManyShares();
    for (auto _ : State) {
        State.PauseTiming();
        fmMain->Shares.clear();
        fmMain->RebuildShareTree(QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
        fmMain->LoadPreferences();
    }
    CheckManyShares(State);
    State.counters["file bytes"] =
        double(QFile(fmMain->PrefsPath + QStringLiteral("Drovana.Preferences.ini")).size());
}
BENCHMARK(BM_LoadManyShares)->Unit(benchmark::kMillisecond);

// Showing the preferences window rebuilds the share tree (and the menu), selects a share (which
// fills the editor and its fallback list), and opens the status-bar menu.
void ShowManyShares(const QString& Selected) {
    fmMain->show();
    fmMain->SelectShareByGUID(Selected);
    fmMain->TrayMenu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
}

void HideManyShares() {
    fmMain->TrayMenu->hide();
    // Hiding the window saves, which is measured on its own.
    fmMain->Quitting = true;
    fmMain->hide();
    fmMain->Quitting = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fmMain->dbMenu_ClearLogClick();
}

void CountShownItems(benchmark::State& State) {
    State.counters["tree rows"] =
        double(fmMain->findChild<QTreeWidget*>(QStringLiteral("tvDefinedShares"))->topLevelItemCount());
    State.counters["menu items"] = double(fmMain->TrayMenu->actions().size());
}

void BM_ShowManyShares(benchmark::State& State) {
    LoadManyShares();
    const QString Selected = fmMain->Shares[ManyShares - 1].ShareGUID;
    for (auto _ : State) {
        ShowManyShares(Selected);
        State.PauseTiming();
        CountShownItems(State);
        HideManyShares();
        State.ResumeTiming();
    }
    CheckManyShares(State);
}
BENCHMARK(BM_ShowManyShares)->Unit(benchmark::kMillisecond);

// What a user waits for with 20 000 shares: the load of a start, the preferences window and the
// status-bar menu shown, and the save when the window is hidden, one after the other as they come
// (the share items of the menu are made anew after the load). Reported as their sum and each apart.
void BM_LoadShowSaveManyShares(benchmark::State& State) {
    LoadManyShares();
    const QString Selected = fmMain->Shares[ManyShares - 1].ShareGUID;
    // Wall-clock time, and the processor time of this thread (which a busy machine stretches far
    // less), in ms.
    std::map<std::string, std::vector<double>> Figures;
    const auto Now = [] {
        timespec Cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Cpu);
        return std::pair<double, double>(double(std::chrono::steady_clock::now().time_since_epoch().count()) /
                                             1e6,
                                         double(Cpu.tv_sec) * 1e3 + double(Cpu.tv_nsec) / 1e6);
    };
    for (auto _ : State) {
        // As at a start: no shares, and no share items in the menu.
        fmMain->Shares.clear();
        fmMain->RebuildShareTree(QString());
        emit fmMain->TrayMenu->aboutToShow();
        emit fmMain->TrayMenu->aboutToHide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fmMain->dbMenu_ClearLogClick();
        const auto Start = Now();
        fmMain->LoadPreferences();
        const auto Loaded = Now();
        ShowManyShares(Selected);
        const auto Shown = Now();
        fmMain->SavePreferences(true);
        const auto Saved = Now();
        State.SetIterationTime((Saved.first - Start.first) / 1e3);
        for (const auto& [Name, From, To] :
             {std::tuple("load", Start, Loaded), std::tuple("show", Loaded, Shown),
              std::tuple("save", Shown, Saved), std::tuple("sum", Start, Saved)}) {
            Figures[std::string(Name) + "_ms"].push_back(To.first - From.first);
            Figures[std::string(Name) + "_cpu_ms"].push_back(To.second - From.second);
        }
        CountShownItems(State);
        HideManyShares();
    }
    CheckManyShares(State);
    for (auto& [Name, Values] : Figures) {
        std::sort(Values.begin(), Values.end());
        State.counters[Name] = Values[Values.size() / 2];
    }
}
BENCHMARK(BM_LoadShowSaveManyShares)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveManyShares(benchmark::State& State) {
    LoadManyShares();
    for (auto _ : State) {
        fmMain->SavePreferences(true);
        State.PauseTiming();
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
    CheckManyShares(State);
}
BENCHMARK(BM_SaveManyShares)->Unit(benchmark::kMillisecond);

// The passes over every share that look shares up by GUID: the automatic mounting of a start,
// which finds each share again as events may run between two (none of these shares mounts), and
// the debug menu's dump of every share with the name of its fallback server.
void BM_WalkManyShares(benchmark::State& State) {
    LoadManyShares();
    qsizetype Dumped = 0;
    for (auto _ : State) {
        fmMain->NetworkOffline = false;
        fmMain->TrayMenu_AutoMountClick(nullptr);
        Dumped = DumpAllShares(fmMain->Shares).size();
        State.PauseTiming();
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
    CheckManyShares(State);
    State.counters["dump characters"] = double(Dumped);
}
BENCHMARK(BM_WalkManyShares)->Unit(benchmark::kMillisecond);

// A file of 68 bytes whose one share section is numbered 200 000: one share, at once.
void BM_LoadHighShareNumber(benchmark::State& State) {
    const QString File = fmMain->PrefsPath + QStringLiteral("Drovana.Preferences.ini");
    const QByteArray Text = "[Info]\nShareCount=200000\n\n[Share_200000]\nShareGUID={B0000000-0000}\n";
    for (auto _ : State) {
        State.PauseTiming();
        QFile Out(File);
        if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate) || Out.write(Text) != Text.size())
            State.SkipWithError("cannot write the file");
        Out.close();
        State.ResumeTiming();
        fmMain->LoadPreferences();
        State.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
    State.counters["file bytes"] = double(Text.size());
    State.counters["shares"] = double(fmMain->Shares.size());
    if (fmMain->Shares.size() != 1)
        State.SkipWithError("not exactly one share");
}
BENCHMARK(BM_LoadHighShareNumber)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunApplicationBenchmarks(argc, argv);
}
