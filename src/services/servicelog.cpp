#include "servicelog.h"

namespace {

TLogFunction& LogFunction() {
    static TLogFunction Function;
    return Function;
}

TUserNoticeFunction& UserNoticeFunction() {
    static TUserNoticeFunction Function;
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

void SetUserNoticeFunction(TUserNoticeFunction Function) {
    UserNoticeFunction() = std::move(Function);
}

void TellUser(const QString& Subtitle, const QString& Text) {
    const TUserNoticeFunction Function = UserNoticeFunction();
    if (Function)
        Function(Subtitle, Text);
}
