#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The desktop's terminal. A window is opened by running the terminal command followed by the
// program to run in it and that program's arguments, each one argument of its own.

// "x-terminal-emulator -e" unless changed: Debian's choice of terminal, which takes the program
// and its arguments after "-e".
QStringList TerminalCommand();
// An empty list puts the default back.
void SetTerminalCommand(const QStringList& Command);

// Opens a terminal window that runs Program with Arguments, and does not wait for it. Environment
// is added to the terminal's own environment (and so reaches the program), never to this
// process's. False with ErrorText set when the terminal could not be started.
bool OpenTerminalWindow(const QString& Program, const QStringList& Arguments,
                        const QMap<QString, QString>& Environment, QString* ErrorText = nullptr);
