#include "dbusnotificationcenter.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TDBusNotificationCenter::TDBusNotificationCenter(const QString& AConnectionName)
    : ConnectionName(AConnectionName) {}

QDBusConnection TDBusNotificationCenter::Connection() const {
    if (ConnectionName.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection(ConnectionName);
}

void TDBusNotificationCenter::Deliver(const TNotification& Notification) {
    const QDBusConnection Bus = Connection();
    if (!Bus.isConnected())
        return;

    // The service has one summary line and a body; the subtitle leads the body.
    QString Body = EscapeNotificationMarkup(Notification.Subtitle);
    if (!Notification.Text.isEmpty()) {
        if (!Body.isEmpty())
            Body += QLatin1Char('\n');
        Body += EscapeNotificationMarkup(Notification.Text);
    }

    QVariantMap Hints;
    if (Notification.SoundName.isEmpty())
        Hints.insert(QStringLiteral("suppress-sound"), true);
    else
        Hints.insert(QStringLiteral("sound-name"), Notification.SoundName);

    QDBusMessage Call = QDBusMessage::createMethodCall(NotificationService, NotificationPath,
                                                       NotificationInterface, QStringLiteral("Notify"));
    Call << Notification.AppName << uint(0) << QString() << Notification.Title << Body << QStringList()
         << Hints << int(-1);
    // Nothing is done with the id the server answers, so no reply is waited for or even kept.
    Bus.send(Call);
}
