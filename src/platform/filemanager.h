#pragma once

#include <QString>

// Opening paths in the desktop's file manager.

// The program that opens a path with the desktop's preferred application ("xdg-open"); tests
// point it at a recorder.
QString DesktopOpenProgram();
void SetDesktopOpenProgram(const QString& Program);

// Opens Path (a folder opens in the file manager). Does not wait for the program.
void OpenWithDesktop(const QString& Path);

// Shows Path selected in its folder through the file manager's org.freedesktop.FileManager1
// service on the session bus; without that service the parent folder is opened instead.
void RevealInFileManager(const QString& Path);
