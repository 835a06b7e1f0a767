#include "outermost.h"

#include "backgroundwait.h"
#include "scopedflag.h"

#include <QTimer>

namespace {

// The one queue whose work the end of the waits starts (the window's).
TOutermostQueue* Current = nullptr;

} // namespace

TOutermostQueue::TOutermostQueue(QObject* Parent) : QObject(Parent) {
    Current = this;
    SetWaitsEndedHook([] {
        if (Current)
            Current->ScheduleRun();
    });
}

TOutermostQueue::~TOutermostQueue() {
    if (Current != this)
        return;
    Current = nullptr;
    SetWaitsEndedHook({});
}

void TOutermostQueue::Run(const QString& Key, std::function<void()> Work) {
    if (NestedWaits() == 0 && !FRunning && FEntries.isEmpty()) {
        // What Work asks for at this level runs after it, as it would after queued work.
        {
            const TScopedFlag Running(FRunning);
            Work();
        }
        ScheduleRun();
        return;
    }
    if (Waiting(Key))
        return;
    FEntries.append({Key, std::move(Work)});
    ScheduleRun();
}

bool TOutermostQueue::Waiting(const QString& Key) const {
    for (const TEntry& Entry : FEntries)
        if (Entry.Key == Key)
            return true;
    return false;
}

void TOutermostQueue::Clear() {
    FEntries.clear();
}

void TOutermostQueue::ScheduleRun() {
    if (FRunScheduled || FEntries.isEmpty())
        return;
    FRunScheduled = true;
    // From the event loop: the step whose wait just ended goes on first, to its end.
    QTimer::singleShot(0, this, [this] {
        FRunScheduled = false;
        RunWaiting();
    });
}

void TOutermostQueue::RunWaiting() {
    // Inside a wait (this runs from any event loop) the end of that wait starts it again.
    if (FRunning || NestedWaits() > 0)
        return;
    const TScopedFlag Running(FRunning);
    while (!FEntries.isEmpty() && NestedWaits() == 0) {
        const TEntry Entry = FEntries.takeFirst();
        Entry.Work();
    }
}
