#pragma once

#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

// Hands the events of one object to a function before the object sees them; the function returns
// true to swallow an event. Lives as long as the object it watches.
class TEventHook : public QObject {
public:
    TEventHook(QObject* Target, std::function<bool(QEvent* Event)> AHandler)
        : QObject(Target), Handler(std::move(AHandler)) {
        Target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        Q_UNUSED(Watched);
        return Handler(Event);
    }

private:
    std::function<bool(QEvent* Event)> Handler;
};
