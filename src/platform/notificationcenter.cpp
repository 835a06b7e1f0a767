/*
 * Hands out the notification center in use: the one given to SetNotificationCenter when one is
 * set, else a session-bus center built on first use.
 */
#include "notificationcenter.h"

#include "dbusnotificationcenter.h"

namespace {

TNotificationCenter* ReplacedCenter = nullptr;

} // namespace

TNotificationCenter& DefaultNotificationCenter() {
    if (ReplacedCenter)
        return *ReplacedCenter;
    static TDBusNotificationCenter SessionCenter;
    return SessionCenter;
}

void SetNotificationCenter(TNotificationCenter* Center) {
    ReplacedCenter = Center;
}

QString EscapeNotificationMarkup(const QString& Text) {
    return Text.toHtmlEscaped();
}
