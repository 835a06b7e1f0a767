// Mounts asked for while another runs wait their turn, a mount can be stopped, a button's work
// runs once at a time, and attempts nobody clicked for leave no dialog behind. The mount service
// is a stand-in whose mounts wait until the test lets them go.
#include "backgroundwait.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "helpermessage.h"
#include "mainunit.h"
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "netfsmount.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "terminal.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

#include "gatedmount.h"
#include "menutestsupport.h"

using namespace MenuTest;

namespace {

// The captions of the share items.
QStringList Captions() {
    OpenMenu(fmMain->TrayMenu);
    QStringList Result;
    for (QAction* Item : fmMain->TrayMenu->actions()) {
        if (Item == fmMain->TrayMenu_Separator)
            break;
        Result << Item->text();
    }
    return Result;
}

QAction* ItemStartingWith(const QString& Caption) {
    OpenMenu(fmMain->TrayMenu);
    for (QAction* Item : fmMain->TrayMenu->actions())
        if (Item->text().startsWith(Caption))
            return Item;
    return nullptr;
}

} // namespace

class TestMountQueue : public QObject {
    Q_OBJECT

    TGatedMountSetup Setup;
    TRecordingCenter& Notifications = Setup.Notifications;
    TGatedMountService& Service = Setup.Service;
    QStringList& Dialogs = Setup.Dialogs;
    QTemporaryDir Dir;
    // The helper answers as the real one does, and reports every server online when told to.
    THelperState HelperState;
    std::atomic<bool> ReportOnline{false};
    std::unique_ptr<TFakeHelper> Helper;

private slots:
    void initTestCase() {
        Helper =
            std::make_unique<TFakeHelper>([this](const QByteArray& Request) -> std::optional<QByteArray> {
                if (ReportOnline && Request.startsWith("LISTSTATUS"))
                    return QByteArray("COUNT=1\nURL0=nas\nSTATUS0=ONLINE\n");
                return ServeHelperRequest(HelperState, Request);
            });
        Setup.Begin();
    }
    void cleanupTestCase() {
        Setup.End();
        SetTerminalCommand({});
        Helper.reset();
    }
    void init() { QVERIFY(Setup.StartTest()); }
    void cleanup() { QVERIFY(Setup.EndTest()); }

    // Shares clicked while one mounts show as waiting, and mount after it in the order of the
    // clicks.
    void clicksWaitTheirTurnInClickOrder() {
        fmMain->Shares = {GatedShare("A"), GatedShare("B"), GatedShare("C")};
        fmMain->UpdateTrayMenu();
        QStringList Meanwhile;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            ShareItem(fmMain, "C")->trigger();
            ShareItem(fmMain, "B")->trigger();
            // Clicked again while it waits: it waits once.
            ItemStartingWith("C")->trigger();
            Meanwhile = Captions();
            Service.Release();
            return true;
        });
        ShareItem(fmMain, "A")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Meanwhile, (QStringList{"A (mounting…)", "B (waiting to mount…)", "C (waiting to mount…)"}));
        QCOMPARE(Service.Asked(), (QStringList{"smb://nas/A", "smb://nas/C", "smb://nas/B"}));
        for (const TNetworkShare& Share : fmMain->Shares)
            QVERIFY2(Share.IsMounted, qPrintable(Share.MenuName));
        QCOMPARE(Captions(), (QStringList{"A", "B", "C"}));
    }

    // The editor's Mount button clicked twice for a share that waits its turn leaves one request:
    // the share is mounted once, also when that fails, where a second request would try again.
    void aWaitingShareClickedAgainWaitsOnce() {
        fmMain->Shares = {GatedShare("A"), GatedShare("B")};
        fmMain->RebuildShareTree(QString());
        Service.Fail(QStringLiteral("smb://nas/B"));
        const QString B = fmMain->Shares[1].ShareGUID;
        auto* Tree = fmMain->findChild<QTreeWidget*>(QStringLiteral("tvDefinedShares"));
        auto* Mount = fmMain->findChild<QToolButton*>(QStringLiteral("btnTestShare"));
        QVERIFY(Tree && Mount);
        qsizetype Requests = -1;
        QStringList Meanwhile;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            Tree->setCurrentItem(Tree->topLevelItem(1));
            Mount->click();
            Mount->click();
            Requests =
                std::count_if(fmMain->MountQueue.cbegin(), fmMain->MountQueue.cend(),
                              [&B](const TfmMain::TMountRequest& Request) { return Request.ShareGUID == B; });
            Meanwhile = Captions();
            Service.Release();
            return true;
        });
        ShareItem(fmMain, "A")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Requests, 1);
        QCOMPARE(Meanwhile, (QStringList{"A (mounting…)", "B (waiting to mount…)"}));
        QCOMPARE(Service.Asked(), (QStringList{"smb://nas/A", "smb://nas/B"}));
        QVERIFY(fmMain->Shares[0].IsMounted);
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 (QStringList{"Successful mount|Mounted: nas//A",
                              "Mount failed|Error: Error - Share point not available",
                              "Mounting failed|Mounting \"B\" seems to have failed."}));
    }

    // "Stop Mounting" takes a waiting share off the queue, and ends the mount under way: it fails
    // as stopped, without the failure notice.
    void stopMounting() {
        fmMain->Shares = {GatedShare("A"), GatedShare("B")};
        fmMain->UpdateTrayMenu();
        QStringList Offered;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            ShareItem(fmMain, "B")->trigger();
            Offered = SubItems(ItemStartingWith("A"));
            SubItem(ItemStartingWith("B"), "Stop Mounting")->trigger();
            SubItem(ItemStartingWith("A"), "Stop Mounting")->trigger();
            return true;
        });
        ShareItem(fmMain, "A")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Offered, QStringList{"Stop Mounting"});
        QCOMPARE(Service.Asked(), QStringList{"smb://nas/A"});
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered),
                 QStringList{"Mounting stopped|Mounting \"A\" was stopped."});
        const QStringList Log = LogLines(fmMain);
        QVERIFY(Log.contains("Mounting \"B\" was taken off the queue."));
        QVERIFY(Log.contains("Stopping the mount of \"A\""));
        QCOMPARE(Captions(), (QStringList{"A", "B"}));
    }

    // A second click on a button whose work waits for a tool does not start the work again.
    void aButtonsWorkRunsOnceAtATime() {
        const QString Bin = Dir.filePath("bin");
        const QString Fifo = Dir.filePath("go");
        const QString Count = Dir.filePath("pings");
        QVERIFY(QDir().mkpath(Bin));
        QVERIFY(::mkfifo(Fifo.toLocal8Bit().constData(), 0600) == 0);
        QFile Ping(Bin + "/ping");
        QVERIFY(Ping.open(QIODevice::WriteOnly));
        Ping.write(QStringLiteral("#!/bin/sh\necho ping >> '%1'\nread line < '%2'\nexit 0\n")
                       .arg(Count, Fifo)
                       .toUtf8());
        Ping.close();
        QVERIFY(Ping.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray SavedPath = qgetenv("PATH");
        qputenv("PATH", Bin.toLocal8Bit() + ':' + SavedPath);

        auto* Button = fmMain->findChild<QPushButton*>(QStringLiteral("btnPingServer"));
        QVERIFY(Button);
        fmMain->findChild<QLineEdit*>(QStringLiteral("edServerURL"))->setText(QStringLiteral("nas"));
        bool ClickedAgain = false;
        TestSupport::Every10ms(this, [&] {
            if (!QFile::exists(Count))
                return false;
            Button->click();
            ClickedAgain = true;
            QFile Go(Fifo);
            if (Go.open(QIODevice::WriteOnly))
                Go.write("go\n");
            return true;
        });
        Button->click();
        qputenv("PATH", SavedPath);
        QVERIFY(ClickedAgain);
        QCOMPARE(TestSupport::ReadFile(Count), QByteArray("ping\n"));
        QCOMPARE(Dialogs.size(), 1);
        QVERIFY(Dialogs.first().startsWith("Ping Successful!|"));
    }

    // The pass at start is an attempt nobody clicked for: its failures go to the log and a
    // notification. "Execute AutoMount" from the menu shows the dialog.
    void unattendedAttemptsShowNoDialog() {
        // A terminal that cannot be started: the SSH session cannot open.
        SetTerminalCommand({Dir.filePath("no-such-terminal")});
        TNetworkShare Session = GatedShare("Shell", stSSH);
        Session.AutoMount = true;
        Session.Username = QStringLiteral("anne");
        fmMain->Shares = {Session};
        fmMain->RequestMountOperation({TfmMain::TMountRequest::mrAutoMount, QString(), true});
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Dialogs, QStringList());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        const QString Text =
            "Unable to open a SSH session to server nas! Please verify your settings, or server.";
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered), QStringList{"SSH Error (Shell)|" + Text});
        QVERIFY(LogLines(fmMain).contains("SSH Error (Shell): " + Text));

        fmMain->TrayMenu_AutoMount->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Dialogs.size(), 1);
        QVERIFY(Dialogs.first().startsWith("SSH Error (Shell)|Unable to open a SSH session to server nas!"));
        SetTerminalCommand({});
    }

    // The attempt made because a server appeared tells nothing, but the setting stays as the user
    // chose it: a save while that mount runs writes it unchanged.
    void silentAttemptKeepsTheNotificationSetting() {
        TNetworkShare Appearing = GatedShare("A");
        Appearing.AutoMountOnAppear = true;
        fmMain->Shares = {Appearing};
        ReportOnline = true;
        bool SettingMeanwhile = false;
        bool Saved = false;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            SettingMeanwhile = fmMain->ShowNotifications;
            Saved = fmMain->SavePreferences(false);
            Service.Release();
            return true;
        });
        fmMain->StatusUpdateTimerTimer();
        QVERIFY(MountRequestsDone(fmMain));
        ReportOnline = false;
        QVERIFY(SettingMeanwhile);
        QVERIFY(Saved);
        QVERIFY(fmMain->ShowNotifications);
        QVERIFY(fmMain->Shares[0].IsMounted);
        QCOMPARE(WithoutVolumeEvents(Notifications.Delivered), QStringList());
        const QByteArray File = TestSupport::ReadFile(fmMain->PrefsPath + "Drovana.Preferences.ini");
        QVERIFY2(File.contains("\nShowNotifications=1"), File.constData());
    }
};

QTEST_MAIN(TestMountQueue)
#include "test_mountqueue.moc"
