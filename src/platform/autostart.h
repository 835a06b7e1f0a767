#pragma once

#include <QString>

// Login items as XDG autostart entries in the user's autostart folder.

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), without a trailing "/".
QString AutostartFolder();

// One line per autostart entry of the user that is switched on: its name, a tab and the path of
// the program it starts.
QString ListAutostartEntries();

// Writes the entry FileBase + ".desktop" that starts ProgramPath under the given name. False with
// ErrorText set when the file could not be written.
bool WriteAutostartEntry(const QString& FileBase, const QString& Name, const QString& ProgramPath,
                         QString* ErrorText = nullptr);

// Removes every entry of the user's autostart folder whose name is Name.
void RemoveAutostartEntries(const QString& Name);

// The Exec value that starts Program without arguments, quoted as the desktop entry format asks.
QString DesktopExecValue(const QString& Program);
// The program (first word) of an Exec value, quoting and escapes undone.
QString DesktopExecProgram(const QString& Exec);
