/*
 * Listens on the session bus for the desktop portal's SettingChanged signal. When the color scheme
 * changes, it forgets the cached scheme through ForgetDesktopColorScheme and then calls the
 * caller's function. The receiving object is a child of Context, so Qt deletes it along with
 * Context.
 */
#include "colorschemewatch.h"

#include "desktopappearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The receiver of the portal's signal; a child of the watch's context.
class TColorSchemeWatch : public QObject {
    Q_OBJECT

public:
    TColorSchemeWatch(QObject* Context, std::function<void()> AChanged)
        : QObject(Context), Changed(std::move(AChanged)) {}

public Q_SLOTS:
    // The arguments are namespace, key and value. Only namespace org.freedesktop.appearance with
    // key color-scheme counts; other settings and messages with fewer than two arguments are
    // ignored.
    void SettingChanged(const QDBusMessage& Message) {
        const QList<QVariant> Arguments = Message.arguments();
        if (Arguments.size() < 2 || Arguments[0].toString() != QLatin1String("org.freedesktop.appearance") ||
            Arguments[1].toString() != QLatin1String("color-scheme"))
            return;
        // The scheme is forgotten before Changed runs.
        ForgetDesktopColorScheme();
        if (Changed)
            Changed();
    }

private:
    std::function<void()> Changed;
};

} // namespace

void WatchDesktopColorScheme(QObject* Context, std::function<void()> Changed) {
    QDBusConnection Bus = QDBusConnection::sessionBus();
    // Without a session bus no receiver is made and Changed is never called; the caller is not
    // told.
    if (!Bus.isConnected())
        return;
    // Each call makes a receiver of its own, so calling twice runs Changed twice per change.
    auto* Watch = new TColorSchemeWatch(Context, std::move(Changed));
    Bus.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"), Watch,
                SLOT(SettingChanged(QDBusMessage)));
}

#include "colorschemewatch.moc"
