#include "benchapp.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

namespace {

// 500 entries: a group every 25, a third of the shares mounted (with their sub-menus).
TNetworkShares SharesOf500() {
    TNetworkShares Shares;
    for (int I = 0; I < 500; ++I) {
        QString GUID;
        int Index = -1;
        AppendShare(Shares, GUID, Index, I % 25 == 0);
        TNetworkShare& S = Shares[Index];
        S.isEnabledInMenu = true;
        S.MenuName = QStringLiteral("Share %1").arg(I);
        if (S.isSeparatorLine)
            continue;
        S.ShareType = TNetworkShareType(I % 7);
        S.URL = QStringLiteral("server%1").arg(I);
        S.IsMounted = I % 3 == 0;
        S.MountPoint = S.IsMounted ? QStringLiteral("/run/user/0/gvfs/%1").arg(I) : QString();
    }
    return Shares;
}

void BM_UpdateTrayMenu(benchmark::State& State) {
    fmMain->Shares = SharesOf500();
    fmMain->UpdateTrayMenu();
    for (auto _ : State) {
        fmMain->UpdateTrayMenu();
        // The items of the previous build are released by the event loop.
        State.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
    }
    State.counters["items"] = double(fmMain->TrayMenu->actions().size());
}
BENCHMARK(BM_UpdateTrayMenu)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunApplicationBenchmarks(argc, argv);
}
