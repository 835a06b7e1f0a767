#pragma once

#include <QObject>
#include <QString>

#include <functional>

// What may run while a step waits.
//
// A step of the application that waits for the outside world (a tool, a server, the helper, a
// dialog's answer) keeps the event loop running, so any event can come in and run inside that
// step. The rule, kept here and in the waits of backgroundwait.h:
// - Stopping and quitting only mark: they end the waits under way, and the work they stand for
//   runs once those waits have ended.
// - Work that would pull the ground from under a step that waits (a save of the preference file,
//   a change of the share list, the quit path, tearing objects down) runs at the outermost level
//   only: at once when nothing waits, otherwise after the step that waits has ended and control is
//   back at the event loop.
// - Nothing waits while objects are still being made.
// - Log lines and page refreshes never run the event loop themselves.
//
// TOutermostQueue holds that work of one window.
class TOutermostQueue : public QObject {
public:
    explicit TOutermostQueue(QObject* Parent = nullptr);
    ~TOutermostQueue() override;

    // Runs Work now when no wait is under way and no other work of the queue runs, otherwise once
    // none is and that work has ended: work is never run inside other work. Work asked for under a
    // Key that waits already is not queued again: it runs once, in the place of the first request.
    void Run(const QString& Key, std::function<void()> Work);
    // Forgets all that waits.
    void Clear();

private:
    struct TEntry {
        QString Key;
        std::function<void()> Work;
    };
    // True when work waits under Key.
    bool Waiting(const QString& Key) const;
    // Runs what waits, as long as no wait is under way.
    void RunWaiting();
    void ScheduleRun();

    QList<TEntry> FEntries;
    bool FRunScheduled = false;
    bool FRunning = false;
};
