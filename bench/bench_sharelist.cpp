/*
 * Times sorting a share list by name and dumping every share, on lists of 500 entries where every
 * 25th entry is a separator line.
 */
#include "mounttools.h"

#include <benchmark/benchmark.h>

namespace {

TNetworkShares MakeShares(int Count) {
    TNetworkShares Shares;
    for (int I = 0; I < Count; ++I) {
        QString GUID;
        int Index = 0;
        AppendShare(Shares, GUID, Index, I % 25 == 0);
        // Multiplying by 7919 modulo Count mixes the name numbers so the sort has work to do. With
        // Count 500, I = 1 is named "Share 419".
        Shares[Index].MenuName = QStringLiteral("Share %1").arg((I * 7919) % Count);
        Shares[Index].URL = QStringLiteral("server%1.example").arg(I);
    }
    return Shares;
}

void BM_SortSharesByName(benchmark::State& State) {
    const TNetworkShares Original = MakeShares(int(State.range(0)));
    for (auto _ : State) {
        TNetworkShares Shares = Original;
        SortSharesByName(Shares);
        benchmark::DoNotOptimize(Shares);
    }
}
BENCHMARK(BM_SortSharesByName)->Arg(500);

void BM_DumpAllShares(benchmark::State& State) {
    const TNetworkShares Shares = MakeShares(int(State.range(0)));
    for (auto _ : State)
        benchmark::DoNotOptimize(DumpAllShares(Shares));
}
BENCHMARK(BM_DumpAllShares)->Arg(500);

} // namespace

BENCHMARK_MAIN();
