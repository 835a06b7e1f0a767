/*
 * Keeps the one pair of sleep and wake observers, whose events carry no arguments, and passes
 * registration calls through to it.
 */
#include "systemtools.h"

#include "observerpair.h"
#include "sleepwatch.h"

namespace {

TObserverPair<TSleepWatcher>& Observers() {
    static TObserverPair<TSleepWatcher> Pair;
    return Pair;
}

} // namespace

void RegisterSleepWakeNotifications(TSleepWakeEvent OnSleep, TSleepWakeEvent OnWake) {
    Observers().Register(std::move(OnSleep), std::move(OnWake),
                         [](TSleepWakeEvent WillSleep, TSleepWakeEvent DidWake) {
                             // The watcher gets the pair's generation-checked tellers, so an event
                             // from a replaced watcher is dropped.
                             return new TSleepWatcher(std::move(WillSleep), std::move(DidWake));
                         });
}

void UnregisterSleepWakeNotifications() {
    Observers().Unregister();
}
