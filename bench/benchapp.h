#pragma once

#include "mounttools.h"

#include <QString>

#include <functional>

// What a benchmark of the whole application brings along.
struct TBenchApplication {
    // The benchmark started a session bus of its own, which the application may use; otherwise it
    // gets none.
    bool OwnSessionBus = false;
    // The private namespace has no link but loopback, which the application counts as no network
    // and so mounts nothing: set for benchmarks that mount from servers in the namespace.
    bool NetworkUp = false;
    // Runs once the application object exists and before the windows are made (peers the
    // application must find at its start); what it returns is why the benchmarks cannot run (''
    // when they can).
    std::function<QString()> Prepare;
    // Runs once the application is there, before the first benchmark.
    std::function<void()> Started;
};

// Runs the benchmarks of this program against the whole application, started offscreen with a
// home folder of its own (preference files go away afterwards), no desktop notifications, and no
// administrator prompt for the helper daemon that does not answer. No system bus is reached.
int RunApplicationBenchmarks(int argc, char** argv, const TBenchApplication& With = {});

// Why Prepare said the benchmarks cannot run; '' when they can.
QString ApplicationBenchFailure();

// 500 entries: a group every 25, the share kinds in turn, a third of the shares mounted (with
// their sub-menus).
TNetworkShares SharesOf500();
// Count entries made the same way.
TNetworkShares ManyShares(int Count);
