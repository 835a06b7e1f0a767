// The administrator check against polkit's authority (python3-dbusmock's polkitd template) on a
// private system bus: what is asked, and how each answer is read.
#include "adminauthorization.h"
#include "e2esupport.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>

// One mock polkit authority serves every test. It is started once in initTestCase, and each test
// then goes through RequireAuthority, so a test that stopped the authority does not take it away
// from the tests after it.
class TestAdminAuthorization : public QObject {
    Q_OBJECT

    E2E::TPolkitAuthority Authority;
    // The result of the first start. It is kept so that each test can report the start's reason
    // through DROVANA_REQUIRE rather than fail on a dead bus.
    E2E::TStartResult Started;
    QTemporaryDir Dir;

    // Checks the first start with its reason, then calls Start once more. A failing second start
    // fails the test.
    void RequireAuthority() {
        DROVANA_REQUIRE(Started.Ok, Started.Reason);
        const E2E::TStartResult Again = Authority.Start();
        QVERIFY2(Again.Ok, qPrintable(Again.Reason));
    }

    // Asks the mock, through its own org.freedesktop.DBus.Mock interface, to stop or resume
    // answering. The call must return a reply, not an error, or the test fails.
    void SetHang(bool Hang) {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.PolicyKit1"),
            QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("SimulateHang"));
        Call << Hang;
        QCOMPARE(QDBusConnection::systemBus().call(Call).type(), QDBusMessage::ReplyMessage);
    }

private slots:
    void initTestCase() {
        // Before anything asks for the system bus: the process keeps its first connection.
        Started = Authority.Start();
    }

    // Allowed lists the actions the mock grants. Only org.freedesktop.policykit.exec counts as
    // administrator, so another action alone or an empty list both give false.
    void answers_data() {
        QTest::addColumn<QStringList>("Allowed");
        QTest::addColumn<bool>("Authorized");
        QTest::newRow("administrator")
            << QStringList{QStringLiteral("org.freedesktop.policykit.exec")} << true;
        QTest::newRow("another right only")
            << QStringList{QStringLiteral("org.freedesktop.login1.reboot")} << false;
        QTest::newRow("refused") << QStringList() << false;
    }
    void answers() {
        QFETCH(QStringList, Allowed);
        QFETCH(bool, Authorized);
        RequireAuthority();
        QVERIFY(Authority.Allow(Allowed));
        const TAdminAuthorization Check = CheckAdminAuthorization(10000);
        QCOMPARE(Check.Authorized, Authorized);
        // A refusal is an answer, not a failure: ErrorText stays empty in every row.
        QCOMPARE(Check.ErrorText, QString());
    }

    // The process itself, by its name on the bus, may ask the user: the agent shows its dialog.
    void theCallAsksForThisProcessWithInteraction() {
        RequireAuthority();
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("dbus-monitor")).isEmpty(),
                        "dbus-monitor is missing");
        const QString Log = Dir.filePath(QStringLiteral("monitor.log"));
        // Logs only CheckAuthorization method calls on the authority's private bus into
        // monitor.log in Dir.
        E2E::TChild Monitor;
        QVERIFY(Monitor.Start(QStringLiteral("dbus-monitor"),
                              {QStringLiteral("--address"), Authority.BusAddress(),
                               QStringLiteral("type='method_call',member='CheckAuthorization'")},
                              Log));
        // The monitor says it is there with the first signal it sees.
        QTRY_VERIFY_WITH_TIMEOUT(!E2E::ReadFile(Log).isEmpty(), 10000);
        // Nothing is granted here, because this test reads the call the monitor logged, not its
        // answer.
        QVERIFY(Authority.Allow({}));
        CheckAdminAuthorization(10000);
        QTRY_VERIFY_WITH_TIMEOUT(E2E::ReadFile(Log).contains("member=CheckAuthorization"), 10000);
        // The arguments are logged after the call's header. Waiting for the uint32 flags makes
        // sure the whole call is in the log before it is read.
        QTRY_VERIFY_WITH_TIMEOUT(E2E::ReadFile(Log).contains("uint32"), 10000);
        const QString Text = QString::fromUtf8(E2E::ReadFile(Log));
        // Starts from the first CheckAuthorization, so the checks below only see that call's
        // arguments.
        const QString Call = Text.mid(Text.indexOf(QLatin1String("member=CheckAuthorization")));
        QVERIFY2(Call.contains(QLatin1String("string \"system-bus-name\"")), qPrintable(Call));
        // The subject is this process's unique name on the system bus, which is the connection the
        // check itself used.
        QVERIFY2(Call.contains(QLatin1String("string \"") + QDBusConnection::systemBus().baseService() +
                               QLatin1Char('"')),
                 qPrintable(Call));
        QVERIFY2(Call.contains(QLatin1String("string \"org.freedesktop.policykit.exec\"")), qPrintable(Call));
        // A flags value of 1 is polkit's AllowUserInteraction, which lets an agent ask the user.
        QVERIFY2(Call.contains(QLatin1String("uint32 1")), qPrintable(Call));
        Monitor.Stop();
    }

    // Nobody answers in time: no authorisation, and a reason.
    void unansweredCheck() {
        RequireAuthority();
        QVERIFY(Authority.Allow({QStringLiteral("org.freedesktop.policykit.exec")}));
        SetHang(true);
        // With the authority hanging, a 300 ms bound runs out. The hang is lifted before any
        // QVERIFY, because a failing check returns early and would leave later tests facing a
        // hanging authority.
        const TAdminAuthorization Check = CheckAdminAuthorization(300);
        SetHang(false);
        QVERIFY(!Check.Authorized);
        QVERIFY(!Check.ErrorText.isEmpty());
    }

    void withoutAuthority() {
        RequireAuthority();
        // With the authority's service gone, the reason names the bus name that could not be
        // reached. The next test's RequireAuthority starts it again.
        Authority.StopAuthority();
        const TAdminAuthorization Check = CheckAdminAuthorization(10000);
        QVERIFY(!Check.Authorized);
        QVERIFY2(Check.ErrorText.contains(QLatin1String("org.freedesktop.PolicyKit1")),
                 qPrintable(Check.ErrorText));
    }
};

QTEST_GUILESS_MAIN(TestAdminAuthorization)
#include "test_adminauthorization.moc"
