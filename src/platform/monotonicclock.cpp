/*
 * Reads the steady clock as whole milliseconds since its own epoch.
 */
#include "monotonicclock.h"

#include <chrono>

qint64 MonotonicMs() {
    using namespace std::chrono;
    // The epoch is unspecified, so only differences between readings matter.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
