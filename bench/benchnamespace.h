#pragma once

#include <QString>

namespace BenchEnv {

// Moves this process into network and mount namespaces of its own, with loopback up and fresh
// /run and /tmp, so that nothing it starts reaches or meets anything outside (as the tests run).
// Must run first in main, while the process has one thread. Returns why it could not ('' on
// success).
QString EnterPrivateNamespace();

} // namespace BenchEnv
