#pragma once

// The desktop's colour-scheme preference from the settings portal
// (org.freedesktop.appearance color-scheme).
enum class TColorScheme { Unknown, NoPreference, PreferDark, PreferLight };

// Asks the portal on the session bus; Unknown when there is no portal or no bus. Answers are kept
// for a second, because the caller may ask on every repaint.
TColorScheme DesktopColorScheme();

// Forgets the answer kept, so that the next DesktopColorScheme() asks the portal again.
void ForgetDesktopColorScheme();
