#pragma once

// Runs the benchmarks of this program against the whole application, started offscreen with a
// home folder of its own (preference files go away afterwards), no desktop notifications, and no
// administrator prompt for the helper daemon that does not answer.
int RunApplicationBenchmarks(int argc, char** argv);
