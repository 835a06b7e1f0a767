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
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");
// Far above what a call that does not wait takes, far below D-Bus's 25 s reply time-out.
constexpr qint64 HangLimitMs = 3000;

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
    int Calls = 0;
    QList<QDBusMessage> Pending;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int, const QDBusMessage& Message) {
        ++Calls;
        Message.setDelayedReply(true);
        Pending.append(Message);
        return 0;
    }
};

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
        Bus.setProgram(QStringLiteral("dbus-daemon"));
        Bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:path=") + Scratch.filePath(QStringLiteral("bus"))});
        Bus.start();
        QVERIFY(Bus.waitForStarted(5000));
        QVERIFY(Bus.waitForReadyRead(5000));
        BusAddress = QString::fromUtf8(Bus.readLine()).trimmed();
        QVERIFY(!BusAddress.isEmpty());
        // Before anything touches the session bus: the code under test finds it through this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", BusAddress.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        StopProcess(Server);
        StopProcess(Bus);
    }

    void noServerOnTheBus() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(NotificationService));
        QElapsedTimer Clock;
        Clock.start();
        NotifyUser(QStringLiteral("Mount failed"), QStringLiteral("Nobody listens"));
        QVERIFY2(Clock.elapsed() < HangLimitMs, qPrintable(QString::number(Clock.elapsed())));
    }

    void serverThatNeverAnswers() {
        QDBusConnection Peer = QDBusConnection::connectToBus(BusAddress, QStringLiteral("silent-server"));
        QVERIFY(Peer.isConnected());
        TSilentServer Silent;
        QVERIFY(Peer.registerObject(NotificationPath, &Silent, QDBusConnection::ExportAllSlots));
        QVERIFY(Peer.registerService(NotificationService));

        QElapsedTimer Clock;
        Clock.start();
        NotifyUser(QStringLiteral("Mount failed"), QStringLiteral("The server does not answer"));
        QVERIFY2(Clock.elapsed() < HangLimitMs, qPrintable(QString::number(Clock.elapsed())));
        // The call did reach the server, which is still holding it unanswered.
        QTRY_COMPARE(Silent.Calls, 1);
        QCOMPARE(Silent.Pending.size(), 1);

        Peer.unregisterService(NotificationService);
        Peer.unregisterObject(NotificationPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("silent-server"));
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
        QDBusMessage Clear = QDBusMessage::createMethodCall(NotificationService, NotificationPath,
                                                            MockInterface, QStringLiteral("ClearCalls"));
        QCOMPARE(QDBusConnection::sessionBus().call(Clear).type(), QDBusMessage::ReplyMessage);

        if (SoundName.isEmpty())
            NotifyUser(Subtitle, Text);
        else
            DeliverNotification(ApplicationTitle(), Subtitle, Text, SoundName);

        QList<TNotifyCall> Calls;
        QTRY_VERIFY((Calls = NotifyCalls()).size() == 1);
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

    void StartServer() {
        if (Server.state() == QProcess::Running)
            return;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), BusAddress);
        Server.setProcessEnvironment(Environment);
        Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                      QStringLiteral("notification_daemon")});
        QVERIFY(Server.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(NotificationService), 15000);
    }

    QList<TNotifyCall> NotifyCalls() {
        QDBusMessage Request = QDBusMessage::createMethodCall(
            NotificationService, NotificationPath, MockInterface, QStringLiteral("GetMethodCalls"));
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
    QString BusAddress;
};

QTEST_GUILESS_MAIN(TestNotificationServer)
#include "test_notificationserver.moc"
