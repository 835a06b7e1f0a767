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

// 500 entries of every kind, a group every 25, each SMB share naming the one before as fallback.
TNetworkShares SharesOf500() {
    TNetworkShares Shares;
    QString Previous;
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
        S.RemotePath = QStringLiteral("/data");
        S.IsMounted = I % 3 == 0;
        if (S.ShareType == stSMB) {
            S.FallbackServerGUID = Previous;
            Previous = S.ShareGUID;
        }
    }
    return Shares;
}

void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fmMain->dbMenu_ClearLogClick();
}

void BM_RebuildShareTree(benchmark::State& State) {
    fmMain->show();
    fmMain->Shares = SharesOf500();
    fmMain->RebuildShareTree(QString());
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
    fmMain->Shares = SharesOf500();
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
    fmMain->Shares = SharesOf500();
    fmMain->RebuildShareTree(fmMain->Shares[250].ShareGUID);
    auto* Edit = fmMain->findChild<QLineEdit*>("edServerURL");
    for (auto _ : State) {
        QKeyEvent Press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(Edit, &Press);
        State.PauseTiming();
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
