// Loading and saving a preference file of 500 shares through the main window, as start-up and
// every hide of the preferences window do.
#include "benchapp.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"

#include <QApplication>

#include <benchmark/benchmark.h>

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
    }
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

} // namespace

int main(int argc, char** argv) {
    return RunApplicationBenchmarks(argc, argv);
}
