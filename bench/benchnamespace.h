#pragma once

#include <QString>

namespace BenchEnv {

// Moves this process into network and mount namespaces of its own, with loopback up and fresh
// /run and /tmp, so that nothing it starts reaches or meets anything outside (as the tests run).
// This project's folders stay where they are even when its clone lives under /tmp.
// Must run first in main, while the process has one thread. Returns why it could not ('' on
// success).
QString EnterPrivateNamespace();

// The helper daemon to start: Built, or the other build that DROVANA_BENCH_HELPER names (to
// compare two builds of the helper on one machine).
QString HelperProgram(const char* Built);

} // namespace BenchEnv
