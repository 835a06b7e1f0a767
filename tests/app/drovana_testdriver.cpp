// Runs the whole application the way its program body does, then acts as a user would:
//   drovana_testdriver menu     status area present; "Quit Drovana" from the status-bar menu
//   drovana_testdriver button   no status area; the preferences window opens, its Quit button
//   drovana_testdriver wait [password]
//                               status area present; runs until something ends it. With
//                               "password", opening the preferences asks for "Open Sesame", which
//                               it types in when asked.
//   drovana_testdriver edit     status area present; opens the preferences from the menu, sets
//                               the status check to every 17 seconds there and waits
//   drovana_testdriver session  as edit, then the desktop session ends
//   drovana_testdriver startdialog
//                               no status area; the preferences window opens at start and asks
//                               for the password when the file protects them; nothing answers
//   drovana_testdriver signalatstart
//                               status area present; SIGTERM comes while the windows are still
//                               being made, before the event loop runs
//   drovana_testdriver startmount
//                               status area present, network up; reports "mounting=1" once the
//                               mount at start runs
//   drovana_testdriver mountquit FILE SERVER PORT USER FOLDER
//                               status area present, network up; as edit, then puts an SSHFS share
//                               (USER@SERVER:PORT, mounted below FOLDER) into the list, clicks it in
//                               the menu, prints "mounting=1" once its mount runs, and quits from
//                               the menu as soon as FILE exists
// Prints what it sees, one "key=value" line each: "ready=1" once it runs (after edit's change),
// "window-visible" and "window-id" when the preferences window shows, "password-asked=1".
// Each run needs a runtime folder ($XDG_RUNTIME_DIR) of its own: only one copy runs per folder.
#include "drovanaprogram.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "pwdDialogUnit.h"
#include "statusarea.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const char DriverPassword[] = "Open Sesame";

void Report(const char* Key, long long Value) {
    std::printf("%s=%lld\n", Key, Value);
    std::fflush(stdout);
}

// Calls Step every 10 ms (in dialogs' event loops too) until it returns true or the windows go.
void Every10ms(std::function<bool()> Step) {
    auto* Poll = new QTimer(fmMain);
    QObject::connect(Poll, &QTimer::timeout, [Poll, Step = std::move(Step)] {
        if (!Step())
            return;
        Poll->stop();
        Poll->deleteLater();
    });
    Poll->start(10);
}

void QuitAsUser(bool FromMenu) {
    Every10ms([FromMenu] {
        if (!FromMenu && !fmMain->isVisible())
            return false;
        Report("window-visible", fmMain->isVisible());
        if (FromMenu)
            fmMain->findChild<QAction*>(QStringLiteral("TrayMenu_Quit"))->trigger();
        else
            fmMain->findChild<QPushButton*>(QStringLiteral("btnQuit"))->click();
        Report("returned-from-quit", true);
        return true;
    });
}

// Reports the window each time it shows, and answers the password dialog.
void WatchWindow() {
    Every10ms([WasVisible = false, Ready = false]() mutable {
        if (!Ready) {
            Report("ready", true);
            Ready = true;
        }
        if (pwdDialog->isVisible()) {
            Report("password-asked", true);
            pwdDialog->findChild<QLineEdit*>(QStringLiteral("edPassword"))
                ->setText(QLatin1String(DriverPassword));
            pwdDialog->accept();
        }
        const bool Visible = fmMain->isVisible();
        if (Visible && !WasVisible) {
            Report("window-visible", true);
            Report("window-id", static_cast<long long>(fmMain->winId()));
        }
        WasVisible = Visible;
        return false;
    });
}

// The way a user changes a setting: the window opened from the menu, a value typed into the page.
void EditSetting(bool ThenEndSession) {
    fmMain->findChild<QAction*>(QStringLiteral("TrayMenu_Preferences"))->trigger();
    Every10ms([ThenEndSession] {
        if (!fmMain->isVisible())
            return false;
        fmMain->findChild<QSpinBox*>(QStringLiteral("sePrefs_SSHStatusPolling"))->setValue(17);
        // What the page's handler keeps in the settings field.
        fmMain->SSHStatusFrequency = 17;
        Report("ready", true);
        if (ThenEndSession) {
            // What the session manager's "die" message becomes inside Qt.
            QEvent Quit(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &Quit);
        }
        return true;
    });
}

// Mounts an SSHFS share from the menu and quits while that mount still runs.
void MountThenQuit(const QStringList& Arguments) {
    TNetworkShare Share;
    InitShare(Share);
    Share.ShareType = stSSHFS;
    Share.MenuName = QStringLiteral("Stuck SSHFS");
    Share.autoMenuName = false;
    Share.isEnabledInMenu = true;
    Share.URL = Arguments.value(1);
    Share.Port = Arguments.value(2).toInt();
    Share.Username = Arguments.value(3);
    Share.UseVolumes = false;
    Share.CustomMountPath = Arguments.value(4);
    fmMain->Shares.append(Share);
    fmMain->UpdateTrayMenu();
    Every10ms([QuitFile = Arguments.value(0), Clicked = false, Reported = false]() mutable {
        if (!Clicked) {
            // The items are made as the menu is about to be shown.
            emit fmMain->TrayMenu->aboutToShow();
            for (QAction* Item : fmMain->TrayMenu->actions()) {
                if (Item == fmMain->TrayMenu_Separator)
                    break;
                if (!Item->property("ShareGUID").toString().isEmpty()) {
                    Item->trigger();
                    Clicked = true;
                    break;
                }
            }
            return false;
        }
        if (!Reported && fmMain->MountInProgress()) {
            Report("mounting", true);
            Reported = true;
        }
        if (!Reported || !QFile::exists(QuitFile))
            return false;
        fmMain->findChild<QAction*>(QStringLiteral("TrayMenu_Quit"))->trigger();
        return true;
    });
}

} // namespace

// Reports what a start leaves waiting: "ready" once the event loop runs, "password-asked" when
// the password dialog shows (nobody answers it), "mounting" once a mount runs.
void WatchStart() {
    Every10ms([Ready = false, Asked = false, Mounting = false]() mutable {
        if (!std::exchange(Ready, true))
            Report("ready", true);
        if (!Asked && pwdDialog->isVisible())
            Report("password-asked", Asked = true);
        if (!Mounting && fmMain->MountInProgress())
            Report("mounting", Mounting = true);
        return false;
    });
}

int main(int argc, char** argv) {
    const QByteArray Mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool WithPassword = argc > 2 && std::strcmp(argv[2], "password") == 0;
    SetStatusAreaProbe([Mode] {
        // Asked while the main window is made: the signal comes in the middle of the start.
        if (Mode == "signalatstart")
            ::raise(SIGTERM);
        return Mode != "button" && Mode != "startdialog";
    });
    // The test namespace has no link but loopback, which counts as no network.
    if (Mode == "mountquit" || Mode == "startmount")
        SetNetworkActiveProbe([] { return true; });
    QStringList Arguments;
    for (int I = 2; I < argc; ++I)
        Arguments << QString::fromLocal8Bit(argv[I]);
    return RunDrovana(argc, argv, [Mode, WithPassword, Arguments] {
        if (Mode == "menu" || Mode == "button") {
            QuitAsUser(Mode == "menu");
        } else if (Mode == "edit" || Mode == "session") {
            EditSetting(Mode == "session");
        } else if (Mode == "mountquit") {
            EditSetting(false);
            MountThenQuit(Arguments);
        } else if (Mode == "startdialog" || Mode == "signalatstart" || Mode == "startmount") {
            WatchStart();
        } else {
            if (WithPassword) {
                fmMain->PasswordForPreferences = true;
                fmMain->AppPassword = QLatin1String(DriverPassword);
            }
            WatchWindow();
        }
    });
}
