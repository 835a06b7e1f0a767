#pragma once

#include <QString>

#include <functional>

// Opening paths in the desktop's file manager.

// The program that opens a path with the desktop's preferred application ("xdg-open"); tests
// point it at a recorder.
QString DesktopOpenProgram();
void SetDesktopOpenProgram(const QString& Program);

// Opens Path (a folder opens in the file manager). Does not wait for the program; when it cannot
// be started or ends with a failure, the failure report hears why.
void OpenWithDesktop(const QString& Path);

// Where a failure to open a path is told (the application's log); nowhere until one is set, and
// an empty function stops it again. Called on the main thread.
void SetDesktopOpenFailureReport(std::function<void(const QString& Message)> Report);

// Shows Path selected in its folder through the file manager's org.freedesktop.FileManager1
// service on the session bus; without that service the parent folder is opened instead.
void RevealInFileManager(const QString& Path);
