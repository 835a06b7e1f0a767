/*
 * Supplies the fixed application title and posts notifications captioned with it.
 */
#include "mactools.h"

#include "usernotifications.h"

QString ApplicationTitle() {
    return QStringLiteral("Drovana");
}

void NotifyUser(const QString& Subtitle, const QString& Text) {
    DeliverNotification(ApplicationTitle(), Subtitle, Text, QString());
}
