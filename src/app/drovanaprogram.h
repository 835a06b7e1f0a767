#pragma once

#include <functional>

class QString;

class TfmAbout;
class TfmMain;
class TpwdDialog;

// The application's three windows, created once at start and kept until the process ends.
extern TfmMain* fmMain;
extern TfmAbout* fmAbout;
extern TpwdDialog* pwdDialog;

// Creates fmMain (which brings the whole application up, hidden), then fmAbout and pwdDialog.
void CreateApplicationWindows();
void DestroyApplicationWindows();

// A later start of the program by the same user: the preferences window opens as from the
// "Preferences" menu item, password check included.
void OpenPreferencesOnRestart();

// A quit asked for from outside (a signal, the end of the desktop session), Reason telling which:
// as the "Quit Drovana" menu item.
void RequestQuit(const QString& Reason);

// The program body: masks floating-point exceptions, hands over to a copy that runs already,
// starts the application object, creates the windows and runs the event loop until a quit (from
// the menu, a signal or the end of the session); returns the process's exit status. AfterStart
// runs once the windows exist, just before the event loop (test drivers).
int RunDrovana(int& argc, char** argv, const std::function<void()>& AfterStart = {});
