#include "adminauthorization.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QUuid>

namespace {

const QString AuthorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString AuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString AuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// CheckAuthorization's flag that lets the authority ask the user through the desktop's agent.
constexpr quint32 AllowUserInteraction = 1;

QDBusMessage AuthorityCall(const QString& Method) {
    return QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, AuthorityInterface, Method);
}

// The subject is this process, named by its own connection to the bus: the authority finds the
// process, its user and its session from that name, and nobody else can answer for it.
QDBusArgument Subject(const QString& BusName) {
    QDBusArgument Argument;
    Argument.beginStructure();
    Argument << QStringLiteral("system-bus-name");
    Argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    Argument.beginMapEntry();
    Argument << QStringLiteral("name") << QDBusVariant(BusName);
    Argument.endMapEntry();
    Argument.endMap();
    Argument.endStructure();
    return Argument;
}

// Only trusted callers may pass details, so there are none.
QDBusArgument NoDetails() {
    QDBusArgument Argument;
    Argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    Argument.endMap();
    return Argument;
}

} // namespace

TAdminAuthorization CheckAdminAuthorization(int TimeoutMs) {
    TAdminAuthorization Result;
    QDBusConnection Bus = QDBusConnection::systemBus();
    if (!Bus.isConnected()) {
        Result.ErrorText = QStringLiteral("no system bus: ") + Bus.lastError().message();
        return Result;
    }
    const QString Cancellation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage Call = AuthorityCall(QStringLiteral("CheckAuthorization"));
    Call << QVariant::fromValue(Subject(Bus.baseService())) << AdminActionId
         << QVariant::fromValue(NoDetails()) << AllowUserInteraction << Cancellation;
    const QDBusMessage Reply = Bus.call(Call, QDBus::Block, TimeoutMs);
    if (Reply.type() != QDBusMessage::ReplyMessage) {
        Result.ErrorText = Reply.errorMessage().isEmpty() ? Reply.errorName() : Reply.errorMessage();
        // The agent's dialog must not stay behind when nobody waits for its answer any more.
        if (Reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
            QDBusMessage Cancel = AuthorityCall(QStringLiteral("CancelCheckAuthorization"));
            Cancel << Cancellation;
            Bus.call(Cancel, QDBus::Block, 2000);
        }
        return Result;
    }
    const QList<QVariant> Values = Reply.arguments();
    if (Values.isEmpty() || !Values.first().canConvert<QDBusArgument>()) {
        Result.ErrorText = QStringLiteral("the authority's answer cannot be read");
        return Result;
    }
    const QDBusArgument Answer = Values.first().value<QDBusArgument>();
    if (Answer.currentSignature() != QLatin1String("(bba{ss})")) {
        Result.ErrorText = QStringLiteral("the authority answered with ") + Answer.currentSignature();
        return Result;
    }
    bool IsAuthorized = false;
    bool IsChallenge = false;
    QMap<QString, QString> Details;
    // A structure that is begun and not ended keeps its reader, and the message with it.
    Answer.beginStructure();
    Answer >> IsAuthorized >> IsChallenge >> Details;
    Answer.endStructure();
    Result.Authorized = IsAuthorized;
    return Result;
}
