#pragma once

// Every kind of event that can reach the application, fired in turn while a mount waits: the
// status-bar menu's items, the window closed, a save, a network change, a sleep and a wake, a
// second start of the program, and at last a quit signal.
#include "apptestsupport.h"
#include "drovanaprogram.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "testsupport.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <memory>

namespace MenuTest {

// What the storm saw while it ran.
struct TStormSeen {
    // Each event fired, in order.
    QStringList Fired;
    // Every event was fired while the mount still waited.
    bool AllWhileWaiting = true;
    // Log lines "Saving Preferences" written while the mount waited.
    int SavesWhileWaiting = 0;
    bool Done = false;
};

// Starts the storm from the event loop once Waiting says the mount waits; one event each 10 ms.
// Items of the menu that run a mount of their own, and "Stop Mounting", are left out: the mount
// must keep waiting until the quit ends it.
inline std::shared_ptr<TStormSeen> StartEventStorm(QObject* Owner, std::function<bool()> Waiting) {
    auto Seen = std::make_shared<TStormSeen>();
    QList<QPair<QString, std::function<void()>>> Events;
    const auto Item = [](QAction* Action) {
        return [Action] {
            // A menu item is triggered from the open menu, as a click does.
            fmMain->TrayMenu->popup(QPoint(10, 10));
            Action->trigger();
            fmMain->TrayMenu->hide();
        };
    };
    // The share items as the open menu shows them then (a rebuild of the menu makes them anew):
    // each one without a sub-menu, which the share that mounts has.
    Events.append({QStringLiteral("share items"), [] {
                       fmMain->TrayMenu->popup(QPoint(10, 10));
                       QStringList GUIDs;
                       for (QAction* Action : fmMain->TrayMenu->actions()) {
                           if (Action == fmMain->TrayMenu_Separator)
                               break;
                           if (!Action->isSeparator() && Action->isEnabled() && !Action->menu())
                               GUIDs << Action->property("ShareGUID").toString();
                       }
                       for (const QString& GUID : std::as_const(GUIDs))
                           for (QAction* Action : fmMain->TrayMenu->actions())
                               if (Action->property("ShareGUID").toString() == GUID && !Action->menu()) {
                                   Action->trigger();
                                   break;
                               }
                       fmMain->TrayMenu->hide();
                   }});
    Events.append({QStringLiteral("Auto Mount"), Item(fmMain->TrayMenu_AutoMount)});
    Events.append({QStringLiteral("Preferences"), Item(fmMain->TrayMenu_Preferences)});
    Events.append({QStringLiteral("About"), [Owner, Item] {
                       // Its dialog waits for an answer: closed as a user would.
                       AppTest::WhenModal<QDialog>(Owner, [](QDialog* Dialog) { Dialog->reject(); });
                       Item(fmMain->TrayMenu_About)();
                   }});
    Events.append({QStringLiteral("Help"), Item(fmMain->TrayMenu_Help)});
    for (QAction* Action : fmMain->DebugMenu->actions())
        if (!Action->isSeparator())
            Events.append({QStringLiteral("debug ") + Action->text(), [Action] { Action->trigger(); }});
    Events.append({QStringLiteral("window closed"), [] { fmMain->close(); }});
    Events.append({QStringLiteral("save"), [] { fmMain->dbMenu_SavePreferences->trigger(); }});
    Events.append({QStringLiteral("network change"), [] { fmMain->NetworkChangeCallback(); }});
    Events.append({QStringLiteral("sleep"), [] { fmMain->HandleWillSleep(); }});
    Events.append({QStringLiteral("wake"), [] { fmMain->HandleDidWake(); }});
    Events.append({QStringLiteral("second start"), [] { OpenPreferencesOnRestart(); }});
    Events.append({QStringLiteral("quit signal"), [] { RequestQuit(QStringLiteral("signal SIGTERM")); }});

    const auto Saves = [] { return int(LogLines(fmMain).count(QStringLiteral("Saving Preferences"))); };
    TestSupport::Every10ms(Owner, [Seen, Events, Waiting, Saves, Started = false, Busy = false,
                                   SavesBefore = 0, Next = qsizetype(0)]() mutable {
        // An event whose dialog waits lets this timer run inside it: the next one waits its turn.
        if (Busy || (!Started && !Waiting()))
            return false;
        if (!Started)
            SavesBefore = Saves();
        Started = true;
        if (!Waiting())
            Seen->AllWhileWaiting = false;
        const auto& [Name, Fire] = Events[Next++];
        Seen->Fired << Name;
        Busy = true;
        Fire();
        Busy = false;
        if (Next < Events.size())
            return false;
        Seen->SavesWhileWaiting = Saves() - SavesBefore;
        Seen->Done = true;
        return true;
    });
    return Seen;
}

// After a quit in this process: the event loop's end that the quit asked for is taken, so that the
// waits of later tests run their loops again.
inline void ForgetQuit() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace MenuTest
