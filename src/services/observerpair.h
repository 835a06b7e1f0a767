#pragma once

#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <utility>

// The module state behind a pair of system observers (mounted/unmounted, sleep/wake): the two
// stored callbacks and the one current watcher that tells them. Registering replaces the watcher,
// so each event is told once; a watcher on its way out (it may be the one telling an event right
// now) tells nothing more. The callbacks stay stored after the observers are removed.
template <typename TWatcher, typename... TArgs> class TObserverPair {
public:
    using TCallback = std::function<void(TArgs...)>;

    // Make gets the two functions through which the new watcher tells its events, and returns it.
    template <typename TMake> void Register(TCallback AFirst, TCallback ASecond, TMake Make) {
        Unregister();
        First = std::move(AFirst);
        Second = std::move(ASecond);
        Current = Make(Teller(&TObserverPair::First), Teller(&TObserverPair::Second));
    }

    void Unregister() {
        ++Generation;
        TWatcher* Watcher = Current;
        Current = nullptr;
        if (Watcher) {
            Watcher->Stop();
            Watcher->deleteLater();
        }
    }

    bool Registered() const { return !Current.isNull(); }

private:
    // Tells through the stored callback while the watcher made now is the current one.
    TCallback Teller(TCallback TObserverPair::*Which) {
        const quint64 MadeUnder = Generation;
        return [this, MadeUnder, Which](TArgs... Arguments) {
            if (Generation != MadeUnder)
                return;
            const TCallback Callback = this->*Which;
            if (Callback)
                Callback(Arguments...);
        };
    }

    TCallback First;
    TCallback Second;
    QPointer<TWatcher> Current;
    quint64 Generation = 0;
};
