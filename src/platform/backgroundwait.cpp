/*
 * Lets the main thread wait for slow work while its event loop keeps running, and lets waits be
 * stopped together by group. Each TStopHandle puts a shared TEntry in the process-wide registry
 * under the calling thread's current group. StopWaitGroup and StopAllWaits mark groups stopped and
 * then run the matching Stop functions outside the registry lock; a handle made later in a stopped
 * group runs its Stop at once. RunWhileWaiting, PauseFor and RunAbandonable either block, or, when
 * WaitsKeepEventsRunning, run a nested QEventLoop that a queued call quits, counted with
 * TNestedWait. The thread-local group is copied to worker threads and set to 0 while that loop
 * runs.
 */
#include "backgroundwait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

// Shared between the handle and the registry, so a stop that picked an entry can still run it
// after the handle has left the registry. Finished, read and set under Lock, decides whether Stop
// may run.
struct TStopHandle::TEntry {
    // Held while Stop runs, so that a handle that goes away waits for a Stop under way.
    std::mutex Lock;
    std::function<void()> Stop;
    TWaitGroup Group = 0;
    // Stopped, or its handle is gone: Stop does not run (again).
    bool Finished = false;
    // Atomic so that TStopHandle::Stopped can read it without taking Lock.
    std::atomic<bool> Stopped{false};
};

namespace {

// Atomic because WaitsKeepEventsRunning reads it on any thread.
std::atomic<bool> Responsive{false};
// Per thread, so a group set by TWaitGroupScope applies only to handles made on that thread; the
// worker threads here copy it explicitly.
thread_local TWaitGroup CurrentGroup = 0;
// Main thread only.
int WaitDepth = 0;
std::function<void()> WaitsEndedHook;

// False before a QCoreApplication exists, so no thread counts as the main one then and every wait
// blocks.
bool OnMainThread() {
    const QCoreApplication* Application = QCoreApplication::instance();
    return Application && QThread::currentThread() == Application->thread();
}

// StoppedBelow marks every group made so far as stopped at once, and StoppedGroups holds those
// stopped one by one. Example: after three NewWaitGroup calls NextGroup is 4. StopAllWaits then
// sets StoppedBelow to 4, so groups 1 to 3 are stopped and group 4, made later, is not.
struct TRegistry {
    std::mutex Lock;
    std::vector<std::shared_ptr<TStopHandle::TEntry>> Entries;
    std::set<TWaitGroup> StoppedGroups;
    TWaitGroup NextGroup = 1;
    // Every group below this one is stopped.
    TWaitGroup StoppedBelow = 0;

    bool IsStopped(TWaitGroup Group) const {
        // Group 0 never counts as stopped. Work outside any group is ended only when an entry of
        // it exists as StopAllWaits runs, never ahead of time.
        return Group != 0 && (Group < StoppedBelow || StoppedGroups.count(Group) > 0);
    }
};

TRegistry& Registry() {
    static TRegistry Instance;
    return Instance;
}

// Finished under the entry's lock makes Stop run at most once, even when two stops pick the same
// entry. A handle's destructor takes the same lock, so it waits for a Stop in progress and keeps a
// later one from running.
void RunStop(const std::shared_ptr<TStopHandle::TEntry>& Entry) {
    std::lock_guard Guard(Entry->Lock);
    if (Entry->Finished)
        return;
    Entry->Finished = true;
    Entry->Stopped = true;
    if (Entry->Stop)
        Entry->Stop();
}

// Stops the entries that Matches picks; the stops run outside the registry's lock.
template <typename TPredicate> void StopEntries(TPredicate Matches) {
    // The matching entries are copied under the registry lock and stopped afterwards, so a Stop
    // that makes or drops a handle, which takes that lock, does not block on it.
    std::vector<std::shared_ptr<TStopHandle::TEntry>> Picked;
    {
        TRegistry& R = Registry();
        std::lock_guard Guard(R.Lock);
        for (const auto& Entry : R.Entries)
            if (Matches(*Entry))
                Picked.push_back(Entry);
    }
    for (const auto& Entry : Picked)
        RunStop(Entry);
}

} // namespace

void SetResponsiveWaits(bool On) {
    Responsive = On;
}

bool WaitsKeepEventsRunning() {
    return Responsive && OnMainThread();
}

int NestedWaits() {
    return OnMainThread() ? WaitDepth : 0;
}

// Counts only on the main thread. FCounted remembers this, so the destructor undoes exactly what
// the constructor did.
TNestedWait::TNestedWait() : FCounted(OnMainThread()) {
    if (FCounted)
        ++WaitDepth;
}

TNestedWait::~TNestedWait() {
    // The hook runs only when the outermost counted wait ends: going from depth 2 to 1 skips it,
    // and going from 1 to 0 runs it.
    if (!FCounted || --WaitDepth > 0 || !WaitsEndedHook)
        return;
    // A copy: the hook may replace itself.
    const std::function<void()> Hook = WaitsEndedHook;
    Hook();
}

void SetWaitsEndedHook(std::function<void()> Hook) {
    WaitsEndedHook = std::move(Hook);
}

TWaitGroup NewWaitGroup() {
    TRegistry& R = Registry();
    std::lock_guard Guard(R.Lock);
    // Groups start at 1 and grow, so 0, meaning no group, is never handed out.
    return R.NextGroup++;
}

void StopWaitGroup(TWaitGroup Group) {
    if (Group == 0)
        return;
    {
        TRegistry& R = Registry();
        std::lock_guard Guard(R.Lock);
        // The group is recorded before its entries are stopped, so a handle made in it meanwhile
        // finds it stopped and stops itself.
        R.StoppedGroups.insert(Group);
    }
    StopEntries([Group](const TStopHandle::TEntry& Entry) { return Entry.Group == Group; });
}

void StopAllWaits() {
    {
        TRegistry& R = Registry();
        std::lock_guard Guard(R.Lock);
        // StoppedBelow now covers every group made so far, which makes the single entries of
        // StoppedGroups redundant.
        R.StoppedBelow = R.NextGroup;
        R.StoppedGroups.clear();
    }
    StopEntries([](const TStopHandle::TEntry&) { return true; });
}

bool IsWaitGroupStopped(TWaitGroup Group) {
    TRegistry& R = Registry();
    std::lock_guard Guard(R.Lock);
    return R.IsStopped(Group);
}

TWaitGroup CurrentWaitGroup() {
    return CurrentGroup;
}

// Scopes nest: each restores the group that was current when it began, so they must end in reverse
// order on the same thread, as locals do.
TWaitGroupScope::TWaitGroupScope(TWaitGroup Group) : FSaved(CurrentGroup) {
    CurrentGroup = Group;
}

TWaitGroupScope::~TWaitGroupScope() {
    CurrentGroup = FSaved;
}

TStopHandle::TStopHandle(std::function<void()> Stop) : FEntry(std::make_shared<TEntry>()) {
    FEntry->Stop = std::move(Stop);
    FEntry->Group = CurrentGroup;
    bool StopNow = false;
    {
        TRegistry& R = Registry();
        std::lock_guard Guard(R.Lock);
        // The check and the insertion happen under one lock, so a stop of this group cannot fall
        // between them and miss the entry. A Stop needed at once runs after the lock is released.
        StopNow = R.IsStopped(FEntry->Group);
        if (!StopNow)
            R.Entries.push_back(FEntry);
    }
    if (StopNow)
        RunStop(FEntry);
}

TStopHandle::~TStopHandle() {
    {
        TRegistry& R = Registry();
        std::lock_guard Guard(R.Lock);
        // Once removed, no new stop can pick the entry. Taking its lock then waits for a Stop
        // already picked and running, and Finished keeps one that was picked but has not started
        // from running.
        std::erase(R.Entries, FEntry);
    }
    std::lock_guard Guard(FEntry->Lock);
    FEntry->Finished = true;
}

bool TStopHandle::Stopped() const {
    return FEntry->Stopped;
}

void RunWhileWaiting(const std::function<void()>& Work) {
    // When blocking, Work runs on this very thread. Otherwise it runs on a new thread under the
    // caller's group, and its exception comes back through Failure.
    if (!WaitsKeepEventsRunning()) {
        Work();
        return;
    }
    const TNestedWait Nested;
    QEventLoop Loop;
    std::atomic<bool> Done{false};
    std::exception_ptr Failure;
    const TWaitGroup Group = CurrentGroup;
    std::thread Worker([&] {
        {
            const TWaitGroupScope Scope(Group);
            try {
                Work();
            } catch (...) {
                Failure = std::current_exception();
            }
        }
        Done = true;
        QMetaObject::invokeMethod(
            &Loop, [&Loop] { Loop.quit(); }, Qt::QueuedConnection);
    });
    {
        // What the events start meanwhile belongs to no group of this wait's.
        const TWaitGroupScope None(0);
        // The loop also ends when the application quits; the work has been told to stop then
        // (StopAllWaits), and is waited for below.
        while (!Done && Loop.exec() == 0 && !Done) {
        }
    }
    // The join is needed whatever ended the loop, because the worker captures Loop, Done and
    // Failure by reference from this frame.
    Worker.join();
    if (Failure)
        std::rethrow_exception(Failure);
}

bool PauseFor(int Milliseconds) {
    // Zero or less does not wait; it only reports whether the current group is stopped.
    if (Milliseconds <= 0)
        return !IsWaitGroupStopped(CurrentGroup);
    if (WaitsKeepEventsRunning()) {
        QEventLoop Loop;
        QTimer Timer;
        Timer.setSingleShot(true);
        QObject::connect(&Timer, &QTimer::timeout, &Loop, &QEventLoop::quit);
        const TStopHandle Handle([&Loop] {
            QMetaObject::invokeMethod(
                &Loop, [&Loop] { Loop.quit(); }, Qt::QueuedConnection);
        });
        // A handle made in a stopped group has already run its Stop in the constructor, so the
        // wait is skipped.
        if (Handle.Stopped())
            return false;
        Timer.start(Milliseconds);
        // These scopes start after the handle, so the handle belongs to the caller's group, while
        // what the events start belongs to none.
        const TWaitGroupScope None(0);
        const TNestedWait Nested;
        Loop.exec();
        return !Handle.Stopped();
    }
    std::mutex Lock;
    std::condition_variable Woken;
    bool Stopped = false;
    const TStopHandle Handle([&] {
        {
            std::lock_guard Guard(Lock);
            Stopped = true;
        }
        Woken.notify_all();
    });
    std::unique_lock Guard(Lock);
    // The wait ends when Stop sets Stopped or when the time runs out. Stop takes Lock, which
    // wait_for releases while it sleeps. If Stop already ran in the constructor, the predicate
    // ends the wait at once.
    Woken.wait_for(Guard, std::chrono::milliseconds(Milliseconds), [&] { return Stopped; });
    return !Stopped;
}

namespace {

// What the waiting thread and an abandonable worker share; the worker keeps it alive after the
// waiter has gone.
struct TAbandonable {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    bool Stopped = false;
    // The waiter's loop while it waits in one.
    QEventLoop* Loop = nullptr;
};

void QuitSoon(QEventLoop* Loop) {
    QMetaObject::invokeMethod(
        Loop, [Loop] { Loop->quit(); }, Qt::QueuedConnection);
}

} // namespace

// The worker thread is detached and owns Shared and Work, so the waiter can return while Work goes
// on. Exceptions from Work are dropped, and a thread that cannot start gives false.
bool RunAbandonable(std::function<void()> Work) {
    auto Shared = std::make_shared<TAbandonable>();
    const TStopHandle Stop([Shared] {
        std::lock_guard Guard(Shared->Lock);
        Shared->Stopped = true;
        if (Shared->Loop)
            QuitSoon(Shared->Loop);
        Shared->Ended.notify_all();
    });
    if (Stop.Stopped())
        return false;
    try {
        std::thread([Shared, Work = std::move(Work), Group = CurrentGroup] {
            {
                const TWaitGroupScope Scope(Group);
                try {
                    Work();
                } catch (...) {
                }
            }
            std::lock_guard Guard(Shared->Lock);
            Shared->Done = true;
            if (Shared->Loop)
                QuitSoon(Shared->Loop);
            Shared->Ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    if (WaitsKeepEventsRunning()) {
        QEventLoop Loop;
        {
            std::lock_guard Guard(Shared->Lock);
            // Checked under the same lock that publishes Loop: had Work ended or the stop come
            // before this point, nothing would ever quit the loop.
            if (Shared->Done || Shared->Stopped)
                return Shared->Done;
            Shared->Loop = &Loop;
        }
        {
            const TWaitGroupScope None(0);
            const TNestedWait Nested;
            // Every quit brings the loop back here for a check of both flags. A nonzero exit code
            // also ends it.
            while (Loop.exec() == 0) {
                std::lock_guard Guard(Shared->Lock);
                if (Shared->Done || Shared->Stopped)
                    break;
            }
        }
        std::lock_guard Guard(Shared->Lock);
        Shared->Loop = nullptr;
        // Done wins over Stopped, so Work that ended before this check counts as ended even if the
        // wait was stopped too.
        return Shared->Done;
    }
    std::unique_lock Guard(Shared->Lock);
    // When blocking, the wait ends when either the worker or Stop notifies Ended with its flag
    // set.
    Shared->Ended.wait(Guard, [&] { return Shared->Done || Shared->Stopped; });
    return Shared->Done;
}
