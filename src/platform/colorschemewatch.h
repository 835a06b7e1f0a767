#pragma once

#include <QObject>

#include <functional>

// Runs Changed on Context's thread whenever the settings portal reports a new colour-scheme
// preference of the desktop; by then DesktopColorScheme() answers with it. The watch ends with
// Context. Without a session bus or a portal nothing is ever reported.
void WatchDesktopColorScheme(QObject* Context, std::function<void()> Changed);
