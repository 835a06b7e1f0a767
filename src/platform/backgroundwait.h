#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Waiting for the outside world without stopping the application.
//
// A tool, a server or a name lookup may take seconds, or never answer. The status-bar menu and the
// preferences window must keep answering meanwhile. Once the application switches responsive waits
// on, work handed to RunWhileWaiting runs on a thread of its own while the calling thread's event
// loop goes on, and PauseFor lets the loop run instead of sleeping. Everywhere else (the helper
// daemon, the command-line tools, other threads, tests of the services alone) both simply block.
//
// The steps of one request (the tools of one mount, say) can be stopped together: a wait group.
// Stopping a group ends what runs in it now and makes what starts in it later end at once.

// Switched on by the application for its main thread.
void SetResponsiveWaits(bool On);
// True when a wait here would let the event loop run: responsive waits are on and this is the
// application's main thread.
bool WaitsKeepEventsRunning();

// Runs Work to its end and returns then. Work may run on another thread: it must not touch
// widgets or the application's data, only what it was given. An exception it throws comes out
// here.
void RunWhileWaiting(const std::function<void()>& Work);

// For work that nothing can interrupt (a name lookup): runs Work on a thread of its own and waits
// for it as RunWhileWaiting does, but a stopped wait does not wait for Work to end: Work goes on
// alone and its result is dropped. Work must therefore own everything it uses (capture by value,
// shared pointers). True when Work ended, false when the wait was stopped first.
bool RunAbandonable(std::function<void()> Work);

// Waits Milliseconds; false when the wait was stopped before (its group was stopped).
bool PauseFor(int Milliseconds);

// Waits of the main thread that let its event loop run, one inside another.
//
// Each such wait is part of a step that has not ended: whatever runs meanwhile runs inside that
// step. NestedWaits tells how deep the main thread is in them: 0 when it is back at its own event
// loop (or has not started it). The waits above count themselves; a modal dialog counts through
// TNestedWait.
int NestedWaits();
// While it lives on the main thread, a wait of its own is under way there (a modal dialog).
class TNestedWait {
public:
    TNestedWait();
    ~TNestedWait();
    TNestedWait(const TNestedWait&) = delete;
    TNestedWait& operator=(const TNestedWait&) = delete;

private:
    bool FCounted = false;
};
// Runs on the main thread each time the last wait under way there has ended (the step that waited
// goes on, and gives control back to the event loop once it ends). An empty function removes it.
void SetWaitsEndedHook(std::function<void()> Hook);

// One group of waits; 0 is no group.
using TWaitGroup = quint64;
TWaitGroup NewWaitGroup();
// Ends what runs in Group now and what starts in it later.
void StopWaitGroup(TWaitGroup Group);
// Ends everything that runs now, in any group or none, and every group made so far (quitting).
void StopAllWaits();
bool IsWaitGroupStopped(TWaitGroup Group);
// The group that work started on this thread belongs to.
TWaitGroup CurrentWaitGroup();

// While it lives, work started on this thread belongs to Group.
class TWaitGroupScope {
public:
    explicit TWaitGroupScope(TWaitGroup Group);
    ~TWaitGroupScope();
    TWaitGroupScope(const TWaitGroupScope&) = delete;
    TWaitGroupScope& operator=(const TWaitGroupScope&) = delete;

private:
    TWaitGroup FSaved;
};

// How to stop one thing in flight (a child process, a call to a service), under the group of the
// thread that makes the handle. Stop runs at most once, on whichever thread stops the group, and
// at once from the constructor when the group is stopped already; it must be quick and must not
// wait. Once the handle is gone, Stop is not running and will not run.
class TStopHandle {
public:
    explicit TStopHandle(std::function<void()> Stop);
    ~TStopHandle();
    TStopHandle(const TStopHandle&) = delete;
    TStopHandle& operator=(const TStopHandle&) = delete;
    bool Stopped() const;

    struct TEntry;

private:
    std::shared_ptr<TEntry> FEntry;
};
