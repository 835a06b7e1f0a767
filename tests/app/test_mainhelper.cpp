// The main window's conversation with the helper: at start-up, from the debug menu, in the About
// window and at quit.
#include "about.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttools_mountstate.h"
#include "statusarea.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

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

private slots:
    void init() {
        SetStatusAreaProbe([] { return true; });
        // Start-up sends the watch list only while the network is up.
        SetNetworkActiveProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
        CreateApplicationWindows();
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
