#pragma once

#include <QString>

// One notification as the desktop's notification service receives it. The texts arrive already
// limited in length; the backend decides how title, subtitle and text map onto its own fields.
struct TNotification {
    QString AppName;
    QString Title;
    QString Subtitle;
    QString Text;
    // '' keeps the notification silent.
    QString SoundName;
};

// The desktop's notification service. Delivery never waits for the service: a desktop without
// one, or one that does not answer, must not hold up the caller.
class TNotificationCenter {
public:
    virtual ~TNotificationCenter() = default;
    virtual void Deliver(const TNotification& Notification) = 0;
};

// The center every notification goes to: the session bus's org.freedesktop.Notifications unless a
// test has put its own in place.
TNotificationCenter& DefaultNotificationCenter();
// Replaces the default center (nullptr puts the session-bus center back). The caller keeps
// ownership and must reset it before the object goes away.
void SetNotificationCenter(TNotificationCenter* Center);

// Text made safe for a notification body, which servers may read as markup.
QString EscapeNotificationMarkup(const QString& Text);
