#pragma once

#include <QtGlobal>

// Milliseconds of a clock that never goes back (nor jumps with the time of day), for deadlines.
qint64 MonotonicMs();
