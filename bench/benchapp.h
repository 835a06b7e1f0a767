#pragma once

#include <functional>

// Runs the benchmarks of this program against the whole application, started offscreen with a
// home folder of its own (preference files go away afterwards), no desktop notifications, and no
// administrator prompt for the helper daemon that does not answer. No system bus is reached, and
// a session bus only when the benchmark started one of its own (OwnSessionBus). Started runs once
// the application is there, before the first benchmark.
int RunApplicationBenchmarks(int argc, char** argv, bool OwnSessionBus = false,
                             const std::function<void()>& Started = {});

// Runs this benchmark again inside a network and mount namespace of its own, with loopback up and
// a fresh /run (servers keep their sockets and pid files there). True in the copy that runs
// inside; false where no namespace can be made (not root), and the benchmark runs without.
bool EnterBenchmarkNamespace(int argc, char** argv);
