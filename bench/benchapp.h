#pragma once

#include <QString>

#include <functional>

// Runs the benchmarks of this program against the whole application, started offscreen with a
// home folder of its own (preference files go away afterwards), no desktop notifications, and no
// administrator prompt for the helper daemon that does not answer. Prepare, when given, runs once
// the application object exists and before the windows are made (peers the application must find
// at its start); what it returns is why the benchmarks cannot run ('' when they can).
int RunApplicationBenchmarks(int argc, char** argv, const std::function<QString()>& Prepare = {});

// Why Prepare said the benchmarks cannot run; '' when they can.
QString ApplicationBenchFailure();
