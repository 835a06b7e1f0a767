#pragma once

#include <QString>

// Writes one line to the system log and to standard error. Callers give the whole line,
// including the program's "DROVANA: " prefix.
void SystemLog(const QString& Line);
