#pragma once

#include "notificationcenter.h"

#include <QDBusConnection>
#include <QString>

// Delivers through org.freedesktop.Notifications.Notify on a D-Bus connection, without waiting
// for the reply.
class TDBusNotificationCenter : public TNotificationCenter {
public:
    // The connection to use; the session bus when none is given.
    explicit TDBusNotificationCenter(const QString& ConnectionName = QString());
    void Deliver(const TNotification& Notification) override;

private:
    QDBusConnection Connection() const;
    QString ConnectionName;
};
