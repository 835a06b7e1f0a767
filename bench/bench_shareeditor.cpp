/*
 * Benchmarks the share editor page with the 500-entry list: rebuilding the defined-shares tree
 * with a share selected, selecting and showing one share after another, and sending a key press to
 * the server field. Each benchmark shows the main window and loads the list first. Clean-up
 * between rounds runs with the timer paused.
 */
#include "benchapp.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

// The share page with a long list: rebuilding the tree, showing a share, typing into a field.

namespace {

// The benchmarks' 500 entries, each SMB share naming the one before as fallback.
TNetworkShares EditorSharesOf500() {
    // SMB shares are chained by their GUIDs: each SMB share's fallback is the previous
    // non-separator SMB share, and the first one gets an empty fallback.
    TNetworkShares Shares = SharesOf500();
    QString Previous;
    for (TNetworkShare& S : Shares) {
        if (S.isSeparatorLine)
            continue;
        S.RemotePath = QStringLiteral("/data");
        if (S.ShareType == stSMB) {
            S.FallbackServerGUID = Previous;
            Previous = S.ShareGUID;
        }
    }
    return Shares;
}

// Clean-up between rounds: widgets released by the previous rebuild are deleted and the log is
// cleared, so neither grows across rounds.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fmMain->dbMenu_ClearLogClick();
}

void BM_RebuildShareTree(benchmark::State& State) {
    fmMain->show();
    fmMain->Shares = EditorSharesOf500();
    fmMain->RebuildShareTree(QString());
    // Index 101 is not a multiple of 25, so it is a share rather than a separator line.
    const QString Selected = fmMain->Shares[101].ShareGUID;
    for (auto _ : State) {
        fmMain->RebuildShareTree(Selected);
        State.PauseTiming();
        Settle();
        State.ResumeTiming();
    }
    State.counters["rows"] = double(fmMain->findChild<QTreeWidget*>("tvDefinedShares")->topLevelItemCount());
}
BENCHMARK(BM_RebuildShareTree)->Unit(benchmark::kMillisecond);

void BM_SelectShare(benchmark::State& State) {
    fmMain->show();
    fmMain->Shares = EditorSharesOf500();
    fmMain->RebuildShareTree(QString());
    int Index = 1;
    for (auto _ : State) {
        fmMain->SelectShare(Index);
        fmMain->ShowShareDetails(fmMain->Shares[Index]);
        // SMB, then the other kinds in turn.
        Index = (Index + 7) % 500;
        if (Index % 25 == 0)
            ++Index;
    }
}
BENCHMARK(BM_SelectShare)->Unit(benchmark::kMillisecond);

void BM_TypeIntoServerField(benchmark::State& State) {
    fmMain->show();
    fmMain->Shares = EditorSharesOf500();
    fmMain->RebuildShareTree(fmMain->Shares[250].ShareGUID);
    auto* Edit = fmMain->findChild<QLineEdit*>("edServerURL");
    for (auto _ : State) {
        QKeyEvent Press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(Edit, &Press);
        State.PauseTiming();
        // Keeps the field short, so later rounds do not time ever-longer text.
        if (Edit->text().size() > 40)
            Edit->setText(QStringLiteral("server"));
        Settle();
        State.ResumeTiming();
    }
    State.counters["stored"] = double(fmMain->Shares[250].URL.size());
}
BENCHMARK(BM_TypeIntoServerField)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunApplicationBenchmarks(argc, argv);
}
