#include "benchapp.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

namespace {

// A rebuild while the menu is open, when nothing changed.
void BM_UpdateTrayMenu(benchmark::State& State) {
    fmMain->Shares = SharesOf500();
    emit fmMain->TrayMenu->aboutToShow();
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

// The menu about to be shown after the list changed: every share item made anew, the sub-menus
// of the mounted shares made empty. With Popup, the menu is then shown (offscreen) as a click on the
// icon shows it, laid out and drawn.
void OpenTrayMenu(benchmark::State& State, bool Popup) {
    const TNetworkShares Shares = ManyShares(int(State.range(0)));
    for (auto _ : State) {
        State.PauseTiming();
        emit fmMain->TrayMenu->aboutToShow();
        fmMain->Shares.clear();
        fmMain->UpdateTrayMenu();
        emit fmMain->TrayMenu->aboutToHide();
        fmMain->Shares = Shares;
        fmMain->UpdateTrayMenu();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fmMain->dbMenu_ClearLogClick();
        State.ResumeTiming();
        if (!Popup) {
            emit fmMain->TrayMenu->aboutToShow();
            continue;
        }
        fmMain->TrayMenu->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        State.PauseTiming();
        fmMain->TrayMenu->hide();
        State.ResumeTiming();
    }
    State.counters["items"] = double(fmMain->TrayMenu->actions().size());
    State.counters["height"] = double(fmMain->TrayMenu->height());
}

void BM_OpenTrayMenu(benchmark::State& State) {
    OpenTrayMenu(State, false);
}
BENCHMARK(BM_OpenTrayMenu)->ArgName("shares")->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PopupTrayMenu(benchmark::State& State) {
    OpenTrayMenu(State, true);
}
BENCHMARK(BM_PopupTrayMenu)->ArgName("shares")->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunApplicationBenchmarks(argc, argv);
}
