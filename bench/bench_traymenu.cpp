#include "benchapp.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

namespace {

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
