#include "sleepwatch.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginManager = QStringLiteral("org.freedesktop.login1.Manager");

QString NewConnectionName() {
    static std::atomic<int> Counter{0};
    return QStringLiteral("drovana-sleepwatch-%1").arg(++Counter);
}

} // namespace

TSleepWatcher::TSleepWatcher(std::function<void()> WillSleep, std::function<void()> DidWake, QObject* Parent)
    : QObject(Parent), FWillSleep(std::move(WillSleep)), FDidWake(std::move(DidWake)),
      FConnectionName(NewConnectionName()) {
    // A connection of its own, so that the watcher can be ended and made again on whatever system
    // bus the environment names at that time.
    QDBusConnection Bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, FConnectionName);
    if (!Bus.isConnected())
        return;
    FWatching = Bus.connect(LoginService, LoginPath, LoginManager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(PrepareForSleep(bool)));
    if (!FWatching)
        return;
    FWantInhibitor = true;
    TakeInhibitor();
}

TSleepWatcher::~TSleepWatcher() {
    Stop();
    QDBusConnection::disconnectFromBus(FConnectionName);
}

void TSleepWatcher::Stop() {
    if (FWatching)
        QDBusConnection(FConnectionName)
            .disconnect(LoginService, LoginPath, LoginManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(PrepareForSleep(bool)));
    FWatching = false;
    FWantInhibitor = false;
    FWillSleep = nullptr;
    FDidWake = nullptr;
    ReleaseInhibitor();
}

void TSleepWatcher::TakeInhibitor() {
    if (FInhibitor >= 0 || FInhibitorAsked)
        return;
    QDBusConnection Bus(FConnectionName);
    QDBusMessage Call =
        QDBusMessage::createMethodCall(LoginService, LoginPath, LoginManager, QStringLiteral("Inhibit"));
    Call << QStringLiteral("sleep") << QStringLiteral("Drovana")
         << QStringLiteral("Noting the mounted shares before sleep") << QStringLiteral("delay");
    FInhibitorAsked = true;
    // Asked without waiting: a login manager that is slow to answer must not hold up the caller.
    auto* Pending = new QDBusPendingCallWatcher(Bus.asyncCall(Call), this);
    connect(Pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        FInhibitorAsked = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> Reply = *Call;
        if (Reply.isError() || !Reply.value().isValid())
            return;
        // A copy of our own: the reply's copy goes with the reply.
        const int Fd = ::fcntl(Reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (Fd < 0)
            return;
        if (FWantInhibitor && FInhibitor < 0)
            FInhibitor = Fd;
        else
            ::close(Fd);
    });
}

void TSleepWatcher::ReleaseInhibitor() {
    if (FInhibitor >= 0)
        ::close(FInhibitor);
    FInhibitor = -1;
}

void TSleepWatcher::PrepareForSleep(bool Start) {
    // A handler may end this watcher (its owner registers anew): it runs from copies, and the
    // watcher is looked at afterwards only while it still exists.
    const QPointer<TSleepWatcher> Self(this);
    if (Start) {
        FWantInhibitor = false;
        const std::function<void()> WillSleep = FWillSleep;
        try {
            if (WillSleep)
                WillSleep();
        } catch (...) {
            // Nothing may leave a slot; the system is let to sleep whatever the handler did.
        }
        if (Self)
            ReleaseInhibitor();
        return;
    }
    FWantInhibitor = true;
    TakeInhibitor();
    const std::function<void()> DidWake = FDidWake;
    if (DidWake)
        DidWake();
}
