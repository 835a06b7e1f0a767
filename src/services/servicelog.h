#pragma once

#include <QString>

#include <functional>

// The routines of this library write to the application's one log. The application installs its
// log function at start; until then (and in tools without a log) lines go nowhere.
using TLogFunction = std::function<void(const QString& Message, bool WithTime)>;

void SetLogFunction(TLogFunction Function);

// One line into the application's log, with the local time in front when WithTime is set.
void AddToLog(const QString& Message, bool WithTime);
