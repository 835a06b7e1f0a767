#include "drovanaprogram.h"

#include "about.h"
#include "fpumask.h"
#include "mactools.h"
#include "mainunit.h"
#include "pwdDialogUnit.h"
#include "quitsignals.h"
#include "singleinstance.h"
#include "systemlog.h"
#include "volumewatch.h"

#include <QApplication>
#include <QEvent>

#include <cstring>

TfmMain* fmMain = nullptr;
TfmAbout* fmAbout = nullptr;
TpwdDialog* pwdDialog = nullptr;

void CreateApplicationWindows() {
    fmMain = new TfmMain();
    fmAbout = new TfmAbout(*fmMain);
    pwdDialog = new TpwdDialog();
}

void DestroyApplicationWindows() {
    delete pwdDialog;
    pwdDialog = nullptr;
    delete fmAbout;
    fmAbout = nullptr;
    delete fmMain;
    fmMain = nullptr;
}

// The quit path runs once the steps under way have ended, and ends the event loop (or keeps it
// from starting).
void RequestQuit(const QString& Reason) {
    if (!fmMain || fmMain->Quitting)
        return;
    SystemLog(QStringLiteral("DROVANA: Quitting: ") + Reason);
    fmMain->Guarded("QuitDrovana", [] { fmMain->QuitDrovana(); });
}

namespace {

// The session manager ends the program with a Quit event to the application object. Left to Qt,
// that would close the windows and leave the event loop without the quit path.
class TSessionEndFilter : public QObject {
protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::Quit || Watched != QCoreApplication::instance())
            return false;
        RequestQuit(QStringLiteral("the desktop session ends"));
        return true;
    }
};

} // namespace

void OpenPreferencesOnRestart() {
    if (!fmMain || fmMain->Quitting)
        return;
    // A dialog of this copy is waiting for an answer already (the password, a question): that is
    // what the user should see, not a second dialog on top of it.
    if (QWidget* Waiting = QApplication::activeModalWidget()) {
        Waiting->raise();
        Waiting->activateWindow();
        return;
    }
    fmMain->Guarded("TrayMenu_PreferencesClick",
                    [] { fmMain->TrayMenu_PreferencesClick(fmMain->TrayMenu_Preferences); });
}

int RunDrovana(int& argc, char** argv, const std::function<void()>& AfterStart) {
    MaskFPUExceptions();
    // Before the application object: a later start hands over without connecting to the display.
    TSingleInstance Instance(QStringLiteral("drovana"));
    switch (Instance.Claim()) {
    case TSingleInstance::icFirst:
        if (!Instance.ErrorText().isEmpty())
            SystemLog(QStringLiteral("DROVANA: ") + Instance.ErrorText());
        break;
    case TSingleInstance::icHandedOver:
        SystemLog(QStringLiteral("DROVANA: Drovana is running already; its preferences window opens there"));
        return 0;
    case TSingleInstance::icNoAnswer:
        SystemLog(QStringLiteral("DROVANA: Drovana is running already but does not answer (") +
                  Instance.ErrorText() + QLatin1Char(')'));
        return 1;
    case TSingleInstance::icUnguarded:
        SystemLog(QStringLiteral("DROVANA: Cannot make sure that only one copy of Drovana runs: ") +
                  Instance.ErrorText());
        break;
    }
    // From here on a logout, a shutdown or `kill` quits through the quit path, not on the spot.
    TQuitSignals QuitSignals;
    // Ready by the time the start registers for mount events.
    PrepareVolumeWatch();

    QApplication App(argc, argv);
    QApplication::setApplicationName(ApplicationTitle());
    // The application lives in the status bar: hiding its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    CreateApplicationWindows();
    // Both wait for the event loop; what came during start-up is waiting for them.
    Instance.Listen(fmMain, OpenPreferencesOnRestart);
    QuitSignals.Watch(fmMain, [](int Signal) {
        const char* Name = sigabbrev_np(Signal);
        RequestQuit(QStringLiteral("signal SIG") + QLatin1String(Name ? Name : "?"));
    });
    TSessionEndFilter SessionEnd;
    App.installEventFilter(&SessionEnd);
    if (AfterStart)
        AfterStart();
    // A quit that came during the start has run its quit path already: an event loop started now
    // would never hear of it.
    const int Status = fmMain->QuitPathDone ? 0 : QApplication::exec();
    App.removeEventFilter(&SessionEnd);
    DestroyApplicationWindows();
    return Status;
}
