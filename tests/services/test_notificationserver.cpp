// Notifications delivered to a real notification server (python3-dbusmock's notification_daemon
// template) on a private session bus, and to servers that are absent or never answer.
#include "mactools.h"
#include "testsupport.h"
#include "usernotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");
// Far above what a call that does not wait takes, even on a busy machine, and far below D-Bus's
// 25 s reply time-out.
constexpr qint64 HangLimitMs = 10000;
// How long a peer process may take to start and to answer on a busy machine; waits end as soon as
// what they wait for has happened.
constexpr int PeerTimeoutMs = 30000;
const QString SilentConnectionName = QStringLiteral("silent-server");

struct TNotifyCall {
    QString AppName;
    uint ReplacesId = 0;
    QString Icon;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
    int Timeout = 0;
};

// Owns the notification name without ever answering a call, like a server that has hung.
class TSilentServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The body of each call received, in order.
    QStringList Bodies;
    QList<QDBusMessage> Pending;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& Body, const QStringList&,
                const QVariantMap&, int, const QDBusMessage& Message) {
        Bodies.append(Body);
        Message.setDelayedReply(true);
        Pending.append(Message);
        return 0;
    }
};

// Waits until every message this program has sent on the session bus so far has been routed by
// the bus: messages of one connection are handled in order, so a call that is answered comes after
// all of them. A notification sent without a reply cannot then reach a server that takes the
// name later.
void FlushSessionBus() {
    QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
}

// The unique name of the connection that owns the notification name now; '' when none does.
QString NotificationOwner() {
    const QDBusReply<QString> Owner =
        QDBusConnection::sessionBus().interface()->serviceOwner(NotificationService);
    return Owner.isValid() ? Owner.value() : QString();
}

} // namespace

class TestNotificationServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("dbus-daemon")).isEmpty(),
                        "dbus-daemon is missing");
        DROVANA_REQUIRE(QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/__init__.py")),
                        "python3-dbusmock is missing");
        QVERIFY(Scratch.isValid());
        // This machine as a desktop: a notification daemon that a session bus would start, where
        // such buses look for services. The test's bus must never start it in place of the
        // servers the cases start themselves.
        const QString Desktop = Scratch.filePath(QStringLiteral("desktop"));
        const QString Daemon = Desktop + QStringLiteral("/notification-daemon");
        QVERIFY(QDir().mkpath(Desktop + QStringLiteral("/dbus-1/services")));
        QVERIFY(TestSupport::WriteFile(
            Desktop + QStringLiteral("/dbus-1/services/org.freedesktop.Notifications.service"),
            "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sh " + QFile::encodeName(Daemon) +
                "\n"));
        QVERIFY(TestSupport::WriteFile(
            Daemon, "touch '" + QFile::encodeName(DesktopDaemonStarted()) +
                        "'\nexec /usr/bin/python3 -m dbusmock --template notification_daemon\n"));
        const QByteArray DataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(Desktop) + ':' +
                                     (DataDirs.isEmpty() ? "/usr/local/share:/usr/share" : DataDirs));

        const TestSupport::TBusConfiguration Configuration =
            TestSupport::WriteBusConfiguration(Scratch.filePath(QStringLiteral("bus")));
        QVERIFY2(Configuration.ErrorText.isEmpty(), qPrintable(Configuration.ErrorText));
        Bus.setProgram(QStringLiteral("dbus-daemon"));
        Bus.setArguments(Configuration.Arguments + QStringList{QStringLiteral("--print-address=1")});
        Bus.start();
        QVERIFY(Bus.waitForStarted(PeerTimeoutMs));
        QVERIFY(Bus.waitForReadyRead(PeerTimeoutMs));
        BusAddress = QString::fromUtf8(Bus.readLine()).trimmed();
        QVERIFY(!BusAddress.isEmpty());
        // Before anything touches the session bus: the code under test finds it through this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", BusAddress.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        StopProcess(Server);
        StopProcess(Bus);
        QVERIFY(!QFile::exists(DesktopDaemonStarted()));
    }

    // Whatever a case left behind, even one that failed half-way, the next starts clean: no call
    // of this case still on its way, and no silent server holding the name.
    void cleanup() {
        FlushSessionBus();
        if (!Silent)
            return;
        const QString SilentName = QDBusConnection(SilentConnectionName).baseService();
        QDBusConnection(SilentConnectionName).unregisterService(NotificationService);
        QDBusConnection(SilentConnectionName).unregisterObject(NotificationPath);
        QDBusConnection::disconnectFromBus(SilentConnectionName);
        Silent.reset();
        QTRY_VERIFY_WITH_TIMEOUT(NotificationOwner() != SilentName, PeerTimeoutMs);
    }

    // The bus knows no service of the machine's or the desktop's, and starts none.
    void theDesktopsDaemonIsNotStarted() {
        const QDBusReply<QStringList> Names =
            QDBusConnection::sessionBus().interface()->activatableServiceNames();
        QVERIFY(Names.isValid());
        QVERIFY2(!Names.value().contains(NotificationService),
                 qPrintable(Names.value().join(QLatin1Char(' '))));
        const QDBusReply<void> Started =
            QDBusConnection::sessionBus().interface()->startService(NotificationService);
        QCOMPARE(Started.error().name(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
        QVERIFY(!QFile::exists(DesktopDaemonStarted()));
    }

    void noServerOnTheBus() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(NotificationService));
        QElapsedTimer Clock;
        Clock.start();
        NotifyUser(QStringLiteral("Mount failed"), QStringLiteral("Nobody listens"));
        QVERIFY2(Clock.elapsed() < HangLimitMs, qPrintable(QString::number(Clock.elapsed())));
    }

    void serverThatNeverAnswers() {
        QDBusConnection Peer = QDBusConnection::connectToBus(BusAddress, SilentConnectionName);
        QVERIFY(Peer.isConnected());
        Silent = std::make_unique<TSilentServer>();
        QVERIFY(Peer.registerObject(NotificationPath, Silent.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(Peer.registerService(NotificationService));
        QTRY_COMPARE_WITH_TIMEOUT(NotificationOwner(), Peer.baseService(), PeerTimeoutMs);

        QElapsedTimer Clock;
        Clock.start();
        NotifyUser(QStringLiteral("Mount failed"), QStringLiteral("The server does not answer"));
        QVERIFY2(Clock.elapsed() < HangLimitMs, qPrintable(QString::number(Clock.elapsed())));
        // The call did reach the server, which is still holding it unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(!Silent->Bodies.isEmpty(), PeerTimeoutMs);
        QCOMPARE(Silent->Bodies, QStringList{QStringLiteral("Mount failed\nThe server does not answer")});
        QCOMPARE(Silent->Pending.size(), 1);
    }

    void deliveredToNotificationServer_data() {
        QTest::addColumn<QString>("Subtitle");
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QString>("SoundName");
        QTest::addColumn<QString>("ExpectedBody");

        QTest::newRow("silent") << QStringLiteral("Mount failed")
                                << QStringLiteral("Share Data is not mounted") << QString()
                                << QStringLiteral("Mount failed\nShare Data is not mounted");
        QTest::newRow("markup escaped")
            << QStringLiteral("<i>Mounted</i>") << QStringLiteral("<b>Tom & Jerry</b> <a href=\"x\">y</a>")
            << QString()
            << QStringLiteral("&lt;i&gt;Mounted&lt;/i&gt;\n&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; "
                              "&lt;a href=&quot;x&quot;&gt;y&lt;/a&gt;");
        // Cut first, escaped afterwards: the 255 bytes are the text's own.
        QTest::newRow("long text cut")
            << QStringLiteral("Script") << QString(250, QLatin1Char('a')) + QStringLiteral("<<<<<<<<")
            << QString()
            << QStringLiteral("Script\n") + QString(250, QLatin1Char('a')) +
                   QStringLiteral("&lt;&lt;&lt;&lt;&lt;");
        QTest::newRow("cut on a character boundary")
            << QStringLiteral("Unmounted") << QString(254, QLatin1Char('b')) + QStringLiteral("\u00E9\u00E9")
            << QString() << QStringLiteral("Unmounted\n") + QString(254, QLatin1Char('b'));
        QTest::newRow("no subtitle") << QString() << QStringLiteral("Only text") << QString()
                                     << QStringLiteral("Only text");
        QTest::newRow("with sound") << QStringLiteral("Mounted") << QStringLiteral("Data")
                                    << QStringLiteral("Glass") << QStringLiteral("Mounted\nData");
    }
    void deliveredToNotificationServer() {
        QFETCH(QString, Subtitle);
        QFETCH(QString, Text);
        QFETCH(QString, SoundName);
        QFETCH(QString, ExpectedBody);
        StartServer();
        // Addressed to the server itself, not to whoever holds the name.
        QDBusMessage Clear = QDBusMessage::createMethodCall(MockServerName, NotificationPath, MockInterface,
                                                            QStringLiteral("ClearCalls"));
        QCOMPARE(QDBusConnection::sessionBus().call(Clear).type(), QDBusMessage::ReplyMessage);

        if (SoundName.isEmpty())
            NotifyUser(Subtitle, Text);
        else
            DeliverNotification(ApplicationTitle(), Subtitle, Text, SoundName);

        QList<TNotifyCall> Calls;
        QTRY_VERIFY_WITH_TIMEOUT(!(Calls = NotifyCalls()).isEmpty(), PeerTimeoutMs);
        QCOMPARE(Calls.size(), 1);
        // The server still holds the name: the call went nowhere else.
        QCOMPARE(NotificationOwner(), MockServerName);
        const TNotifyCall& Call = Calls.first();
        QCOMPARE(Call.AppName, QStringLiteral("Drovana"));
        QCOMPARE(Call.ReplacesId, 0u);
        QCOMPARE(Call.Summary, QStringLiteral("Drovana"));
        QCOMPARE(Call.Body, ExpectedBody);
        QVERIFY(Call.Actions.isEmpty());
        QCOMPARE(Call.Timeout, -1);
        if (SoundName.isEmpty()) {
            QCOMPARE(Call.Hints.value(QStringLiteral("suppress-sound")), QVariant(true));
            QVERIFY(!Call.Hints.contains(QStringLiteral("sound-name")));
        } else {
            QCOMPARE(Call.Hints.value(QStringLiteral("sound-name")).toString(), SoundName);
            QVERIFY(!Call.Hints.contains(QStringLiteral("suppress-sound")));
        }
    }

private:
    const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

    // Made by the desktop's notification daemon when a bus starts it.
    QString DesktopDaemonStarted() const {
        return Scratch.filePath(QStringLiteral("desktop-daemon-started"));
    }

    // Starts the recording server once, and makes sure the name is its own: another connection
    // that still holds it would get the calls meant for the server.
    void StartServer() {
        if (Server.state() != QProcess::Running) {
            QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
            Environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), BusAddress);
            Server.setProcessEnvironment(Environment);
            Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            Server.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                          QStringLiteral("notification_daemon")});
            QVERIFY(Server.waitForStarted(PeerTimeoutMs));
        }
        QTRY_VERIFY_WITH_TIMEOUT(OwnerIsServer(), PeerTimeoutMs);
        MockServerName = NotificationOwner();
    }

    bool OwnerIsServer() {
        const QString Owner = NotificationOwner();
        if (Owner.isEmpty() || Server.state() != QProcess::Running)
            return false;
        const QDBusReply<uint> Pid = QDBusConnection::sessionBus().interface()->servicePid(Owner);
        return Pid.isValid() && qint64(Pid.value()) == Server.processId();
    }

    QList<TNotifyCall> NotifyCalls() {
        QDBusMessage Request = QDBusMessage::createMethodCall(MockServerName, NotificationPath, MockInterface,
                                                              QStringLiteral("GetMethodCalls"));
        Request << QStringLiteral("Notify");
        const QDBusMessage Reply = QDBusConnection::sessionBus().call(Request);
        QList<TNotifyCall> Calls;
        if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty())
            return Calls;
        const QDBusArgument List = Reply.arguments().first().value<QDBusArgument>();
        List.beginArray();
        while (!List.atEnd()) {
            qulonglong Timestamp = 0;
            QVariantList Arguments;
            List.beginStructure();
            List >> Timestamp >> Arguments;
            List.endStructure();
            if (Arguments.size() != 8)
                continue;
            TNotifyCall Call;
            Call.AppName = Arguments.at(0).toString();
            Call.ReplacesId = Arguments.at(1).toUInt();
            Call.Icon = Arguments.at(2).toString();
            Call.Summary = Arguments.at(3).toString();
            Call.Body = Arguments.at(4).toString();
            Call.Actions = qdbus_cast<QStringList>(Arguments.at(5));
            Call.Hints = qdbus_cast<QVariantMap>(Arguments.at(6));
            Call.Timeout = Arguments.at(7).toInt();
            Calls.append(Call);
        }
        List.endArray();
        return Calls;
    }

    static void StopProcess(QProcess& Process) {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        if (!Process.waitForFinished(5000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    QTemporaryDir Scratch;
    QProcess Bus;
    QProcess Server;
    // The unique bus name of the recording server.
    QString MockServerName;
    QString BusAddress;
    std::unique_ptr<TSilentServer> Silent;
};

QTEST_GUILESS_MAIN(TestNotificationServer)
#include "test_notificationserver.moc"
