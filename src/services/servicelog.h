#pragma once

#include <QString>

#include <functional>

// The routines of this library write to the application's one log. The application installs its
// log function at start; until then (and in tools without a log) lines go nowhere.
using TLogFunction = std::function<void(const QString& Message, bool WithTime)>;

void SetLogFunction(TLogFunction Function);

// One line into the application's log, with the local time in front when WithTime is set.
void AddToLog(const QString& Message, bool WithTime);

// The routines of this library tell the user, beside the log, why they refused to do something
// the user asked for. The application installs its notification function at start; until then
// (and in tools without one) the notices go nowhere.
using TUserNoticeFunction = std::function<void(const QString& Subtitle, const QString& Text)>;

void SetUserNoticeFunction(TUserNoticeFunction Function);

void TellUser(const QString& Subtitle, const QString& Text);
