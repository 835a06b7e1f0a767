#include "servicelog.h"

namespace {

TLogFunction& LogFunction() {
    static TLogFunction Function;
    return Function;
}

} // namespace

void SetLogFunction(TLogFunction Function) {
    LogFunction() = std::move(Function);
}

void AddToLog(const QString& Message, bool WithTime) {
    // A copy, so that a log function that replaces itself while it runs stays alive until it ends.
    const TLogFunction Function = LogFunction();
    if (Function)
        Function(Message, WithTime);
}
