// The main window's conversation with the helper: at start-up, from the debug menu, in the About
// window and at quit.
#include "about.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools_mountstate.h"
#include "notificationcenter.h"
#include "statusarea.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

QStringList LogLines() {
    QStringList Lines =
        fmMain->findChild<QPlainTextEdit*>(QStringLiteral("memoLog"))->toPlainText().split(QLatin1Char('\n'));
    // The time in front ("14:05:09: ") is not compared.
    for (QString& Line : Lines)
        Line.remove(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: ")));
    return Lines;
}

} // namespace

class TestMainHelper : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeHelper> Helper;
    QTemporaryDir Dir;
    MenuTest::TRecordingCenter Notifications;

    QString InDir(const QString& Name) const { return Dir.filePath(Name); }

    // Takes the application and its helper down, so that the next start finds no helper.
    void RestartWithoutHelper() {
        DestroyApplicationWindows();
        Helper.reset();
        qputenv("DROVANA_MESSAGE_PORT_DIR", InDir(QStringLiteral("nothing-here")).toUtf8());
    }

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        // A preference file of its own: what other tests save is not this one's start.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(InDir(QStringLiteral("config"))));
        QVERIFY(QDir().mkpath(InDir(QStringLiteral("bin"))));
        // The administrator's prompt stays open until the test lets it go ("go"), then is
        // dismissed; it notes that it was asked ("asked").
        QFile Pkexec(InDir(QStringLiteral("bin/pkexec")));
        QVERIFY(Pkexec.open(QIODevice::WriteOnly));
        Pkexec.write("#!/bin/sh\ntouch '" + QFile::encodeName(InDir(QStringLiteral("asked"))) +
                     "'\nfor i in $(seq 600); do [ -e '" + QFile::encodeName(InDir(QStringLiteral("go"))) +
                     "' ] && exit 126; sleep 0.05; done\nexit 126\n");
        Pkexec.close();
        QVERIFY(
            Pkexec.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(InDir(QStringLiteral("bin"))) + ":" + qgetenv("PATH"));
        SetNotificationCenter(&Notifications);
    }

    void cleanupTestCase() { SetNotificationCenter(nullptr); }

    void init() {
        SetStatusAreaProbe([] { return true; });
        // Start-up sends the watch list only while the network is up.
        SetNetworkActiveProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
        Notifications.Delivered.clear();
        MenuTest::CreateRunningWindows();
    }

    void cleanup() {
        DestroyApplicationWindows();
        Helper.reset();
        SetNetworkActiveProbe({});
        SetStatusAreaProbe({});
    }

    void startUpReachesTheHelper() {
        const QList<QByteArray> Requests = Helper->Requests();
        QVERIFY(Requests.size() >= 3);
        // GETVERSION from the connection, then from the About window; the watch list is cleared.
        QCOMPARE(Requests.first(), QByteArray("GETVERSION"));
        QVERIFY(Requests.contains("CLEARLIST"));
        QVERIFY(fmAbout->findChild<QLabel*>(QStringLiteral("lblVersion"))
                    ->text()
                    .endsWith(QLatin1String("\nHelpertool v.1.0")));
        QCOMPARE(fmMain->HelperClient.HelperMessageID(), int32_t(Requests.size()));
    }

    void debugMenuSendsAFreshList() {
        fmMain->NetworkOffline = false;
        QString GUID;
        int Index = -1;
        AppendShare(fmMain->Shares, GUID, Index, false);
        fmMain->Shares[Index].URL = QStringLiteral("nas.local");
        fmMain->Shares[Index].ShareType = stSMB;
        fmMain->Shares[Index].isEnabledInMenu = true;
        fmMain->Shares[Index].AutoMountOnAppear = true;
        fmMain->dbMenu_ClearLogClick();
        fmMain->findChild<QAction*>(QStringLiteral("dbMenu_HelpertoolList"))->trigger();
        QCOMPARE(LogLines().mid(0, 2), QStringList({QStringLiteral("Sending fresh list to Helper Tool"),
                                                    QStringLiteral("Helper Tool: Clear checklist (OK)")}));
        QCOMPARE(LogLines().last(), QStringLiteral("Helper Tool: Uploaded new checklist"));
        QCOMPARE(Helper->Requests().mid(Helper->Requests().size() - 2),
                 QList<QByteArray>(
                     {"CLEARLIST", "NEWLIST\nCOUNT=1\nURL0=nas.local\nSSHUSERNAME0=\nSSHPASSWORD0=FALSE\n"}));
        QCOMPARE(fmMain->SendHelperMessage(QStringLiteral("LISTSTATUS")),
                 QStringLiteral("COUNT=1\nURL0=nas.local\nSTATUS0=NEW\n"));
    }

    // Without a helper the start does not wait for one: the icon is in the status area while
    // the wait and the administrator's prompt go on, and the log and the watch list come after.
    void anAbsentHelperDoesNotHoldTheStartBack() {
        // What the user is told once the installation was dismissed: what works without the
        // helper, what does not, and how to install it.
        const QString HelperMissing = QStringLiteral(
            "Mounting and unmounting work without it. Off until it runs: the SSH and Server Status Check "
            "(SSH sessions followed, shares mounted when their server appears). To install it, quit and "
            "start Drovana again, and give an administrator's password.");
        RestartWithoutHelper();
        QFile::remove(InDir(QStringLiteral("asked")));
        QFile::remove(InDir(QStringLiteral("go")));
        MenuTest::CreateRunningWindows();
        QVERIFY(fmMain->TrayIcon->isVisible());
        QVERIFY(!LogLines().contains(QStringLiteral(" -> Helper Tool is not Responding")));
        // The prompt is open, and the application still serves its events.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(InDir(QStringLiteral("asked"))), 10000);
        QVERIFY(!LogLines().contains(QStringLiteral("Failed to Install and/or Connect to Helper Tool")));
        QFile Go(InDir(QStringLiteral("go")));
        QVERIFY(Go.open(QIODevice::WriteOnly));
        Go.close();
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains(QStringLiteral("Helper Tool: Checklist empty")), 10000);
        const QStringList Lines = LogLines();
        const qsizetype First = Lines.indexOf(QStringLiteral("Checking if Helper Tool is Responding"));
        QVERIFY(First >= 0);
        const QStringList Helper = Lines.mid(First);
        QVERIFY(Helper.count(QStringLiteral("Checking if Helper Tool is Responding")) >= 1);
        QCOMPARE(
            Helper.mid(Helper.lastIndexOf(QStringLiteral("Checking if Helper Tool is Responding")) + 1),
            QStringList({QStringLiteral(" -> Helper Tool is not Responding"),
                         QStringLiteral("Helper Tool Installation: Error - Authentication Failed (1)"),
                         QStringLiteral("Failed to Install and/or Connect to Helper Tool"),
                         QStringLiteral("Helper Tool not installed: ") + HelperMissing,
                         QStringLiteral("Helper Tool: Clear checklist ()"),
                         QStringLiteral("Helper Tool: Updating checklist for monitoring SSH connections and "
                                        "Server Appearance"),
                         QStringLiteral("Helper Tool: Checklist empty")}));
        QCOMPARE(Notifications.Delivered,
                 QStringList{QStringLiteral("Helper Tool not installed|") + HelperMissing});
    }

    // A helper that comes up while the application waits for it gets the version request and the
    // watch list, as it would have at once.
    void aHelperThatComesLateIsReached() {
        RestartWithoutHelper();
        QFile::remove(InDir(QStringLiteral("asked")));
        MenuTest::CreateRunningWindows();
        Helper = std::make_unique<TFakeHelper>();
        QTRY_VERIFY_WITH_TIMEOUT(Helper->Requests().contains("CLEARLIST"), 10000);
        QCOMPARE(Helper->Requests().first(), QByteArray("GETVERSION"));
        QVERIFY(LogLines().contains(QStringLiteral(" -> Helper Tool Responded!")));
        QVERIFY(!QFile::exists(InDir(QStringLiteral("asked"))));
        // The About window, made while nothing answered, names the helper's version now.
        QTRY_VERIFY_WITH_TIMEOUT(fmAbout->findChild<QLabel*>(QStringLiteral("lblVersion"))
                                     ->text()
                                     .endsWith(QLatin1String("\nHelpertool v.1.0")),
                                 5000);
        QVERIFY(Notifications.Delivered.isEmpty());
    }

    // A helper that will not answer this program: the log and the helper's debug-menu item say so.
    void aRefusalIsShownInTheDebugMenu() {
        RestartWithoutHelper();
        const QString Record = InDir(QStringLiteral("authorized-client"));
        QFile File(Record);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("Executable=/usr/lib/drovana/drovana\nUser=1000\n");
        File.close();
        qputenv("DROVANA_HELPER_CLIENT_FILE", Record.toUtf8());
        Helper = std::make_unique<TFakeHelper>([](const QByteArray&) { return std::optional<QByteArray>(); });
        MenuTest::CreateRunningWindows();
        qunsetenv("DROVANA_HELPER_CLIENT_FILE");
        const QString Why = QStringLiteral("Helper Tool refuses this program: it answers only "
                                           "/usr/lib/drovana/drovana of user 1000 (this is ") +
                            QFile::symLinkTarget(QStringLiteral("/proc/self/exe")) +
                            QStringLiteral(" of user ") + QString::number(::getuid()) + QLatin1Char(')');
        QVERIFY(LogLines().contains(Why));
        const QAction* Item = fmMain->findChild<QAction*>(QStringLiteral("dbMenu_HelpertoolList"));
        QCOMPARE(Item->text(), QStringLiteral("Force New list for Helpertool (") + Why + QLatin1Char(')'));
        QCOMPARE(Item->toolTip(), Why);
        QVERIFY(!fmMain->HelperConnection);
    }

    // Last of all: once the application has been told to quit, Qt ends every event loop started
    // afterwards in this process at once.
    void quitTellsTheHelper_data() {
        QTest::addColumn<bool>("WindowShown");
        QTest::newRow("preferences window hidden") << false;
        QTest::newRow("preferences window shown") << true;
    }
    void quitTellsTheHelper() {
        QFETCH(bool, WindowShown);
        if (WindowShown)
            fmMain->findChild<QAction*>(QStringLiteral("TrayMenu_Preferences"))->trigger();
        QCOMPARE(fmMain->isVisible(), WindowShown);
        fmMain->StatusUpdateTimer->start();
        fmMain->timerNetworkStatusBlink->start();
        fmMain->findChild<QAction*>(QStringLiteral("TrayMenu_Quit"))->trigger();
        QCOMPARE(Helper->Requests().last(), QByteArray("QUITHELPER"));
        QVERIFY(fmMain->Quitting);
        QVERIFY(!fmMain->StatusUpdateTimer->isActive());
        QVERIFY(!fmMain->timerNetworkStatusBlink->isActive());
        // An open window is hidden, which saves what was edited in it.
        QVERIFY(!fmMain->isVisible());
    }
};

QTEST_MAIN(TestMainHelper)
#include "test_mainhelper.moc"
