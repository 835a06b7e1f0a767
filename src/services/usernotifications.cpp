/*
 * Builds a notification under the application's title, cuts each of its texts to
 * NotificationTextLimit bytes of UTF-8 without splitting a character, and hands it to the default
 * notification center.
 */
#include "usernotifications.h"

#include "mactools.h"
#include "notificationcenter.h"

QString CutToUtf8Bytes(const QString& Text, int MaxBytes) {
    const QByteArray Bytes = Text.toUtf8();
    if (Bytes.size() <= MaxBytes)
        return Text;
    // A negative MaxBytes counts as 0 and gives an empty text. End is below Bytes.size() here, so
    // at(End) stays in range.
    int End = qMax(MaxBytes, 0);
    // Step back over continuation bytes (10xxxxxx) to the first byte of the cut character.
    while (End > 0 && (static_cast<unsigned char>(Bytes.at(End)) & 0xC0) == 0x80)
        --End;
    return QString::fromUtf8(Bytes.constData(), End);
}

void DeliverNotification(const QString& Title, const QString& Subtitle, const QString& Text,
                         const QString& SoundName) {
    TNotification Notification;
    Notification.AppName = ApplicationTitle();
    Notification.Title = CutToUtf8Bytes(Title, NotificationTextLimit);
    Notification.Subtitle = CutToUtf8Bytes(Subtitle, NotificationTextLimit);
    Notification.Text = CutToUtf8Bytes(Text, NotificationTextLimit);
    if (!SoundName.isEmpty())
        Notification.SoundName = CutToUtf8Bytes(SoundName, NotificationTextLimit);
    DefaultNotificationCenter().Deliver(Notification);
}
