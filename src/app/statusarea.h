#pragma once

#include <functional>

// Whether the desktop has a status area for the application's icon. Asks the desktop unless a
// test has put its own answer in place.
bool StatusAreaAvailable();
// Replaces the question (an empty function asks the desktop again).
void SetStatusAreaProbe(std::function<bool()> Probe);
