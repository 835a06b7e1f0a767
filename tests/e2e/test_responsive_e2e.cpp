// The status-bar menu and the window keep answering while a mount or an unmount waits on a Samba
// server that has stopped answering (its processes stopped with SIGSTOP).
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "netfsmount.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>

#include "browsertestsupport.h"
#include "eventstorm.h"
#include "menutestsupport.h"
#include "weblinks.h"

using namespace MenuTest;

namespace {

// Builds a share on the loopback Samba server at its own test port, with guest access (UseLogin
// off) and UseVolumes set; Path picks the exported folder, such as "/public".
TNetworkShare SmbShare(const QString& Name, const QString& Path) {
    TNetworkShare S = NewMenuShare(Name, stSMB);
    S.UseVolumes = true;
    S.URL = QStringLiteral("127.0.0.1");
    S.Port = E2E::TSambaServer::Port;
    S.RemotePath = Path;
    S.UseLogin = false;
    return S;
}

} // namespace

// Fixture shared by all three tests: one bus, one Samba server, a recording notification center
// and a fake helper. Each test gets fresh windows in init, and cleanup unmounts whatever the test
// left mounted before the windows go.
class TestResponsiveEndToEnd : public QObject {
    Q_OBJECT

    E2E::TSessionBus Bus;
    // Paused to make the server stop answering mid-operation. Every path out of a test resumes it,
    // so one test's pause never reaches the next.
    E2E::TSambaServer Samba;
    // Holds every notification as delivered text. It is cleared in init, so each test sees only
    // its own.
    TRecordingCenter Notifications;
    // Made after the required programs are checked and released last in cleanupTestCase; tests
    // read its Requests to see what the program told it.
    std::unique_ptr<TFakeHelper> Helper;

    // Opens the tray menu so it is filled, then counts only the actions that carry a ShareGUID
    // before the separator. The post-increment compares first: with Index 0 the first share item
    // matches. If fewer share items exist, the result is empty.
    QString ItemCaption(int Index) const {
        int Shares = 0;
        MenuTest::OpenMenu(fmMain->TrayMenu);
        for (QAction* Item : fmMain->TrayMenu->actions()) {
            if (Item == fmMain->TrayMenu_Separator)
                break;
            if (!Item->property("ShareGUID").toString().isEmpty() && Shares++ == Index)
                return Item->text();
        }
        return QString();
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"dbus-daemon", "smbd"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        Helper = std::make_unique<TFakeHelper>();
        // Both servers are started before the loop checks either, so a failing bus still leaves
        // Samba started for cleanupTestCase to stop.
        for (const E2E::TStartResult& Started : {Bus.Start(), Samba.Start()})
            if (!Started.Ok)
                QFAIL(qPrintable("could not start a peer: " + Started.Reason));
        // The mount timeout of 60 s stays below the 120 s that menuAnswersWhileAMountWaits waits,
        // so the stuck mount ends with a failure inside the test's own wait.
        SetNetFSMountTimeout(60000);
        SetNotificationCenter(&Notifications);
        // Both probes answer true so the program goes ahead with mounting in a namespace that has
        // only loopback.
        SetStatusAreaProbe([] { return true; });
        // The test namespace has no link but loopback, which counts as no network.
        SetNetworkActiveProbe([] { return true; });
    }
    // Undoes the hooks in the reverse order of initTestCase; Samba is resumed before it is
    // stopped.
    void cleanupTestCase() {
        SetNetworkActiveProbe({});
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Samba.Resume();
        Bus.Stop();
        Samba.Stop();
        Helper.reset();
    }
    // Each test starts only once the new windows have no mount request left pending.
    void init() {
        Notifications.Delivered.clear();
        CreateWindowsForMounting();
        QVERIFY(MountRequestsDone(fmMain));
    }
    // Quitting is read before the windows are destroyed, because fmMain is not used after that; a
    // recorded quit is then forgotten so the next test's windows start clean.
    void cleanup() {
        SetSheetDialogAnswerer({});
        Samba.Resume();
        for (TNetworkShare& Share : fmMain->Shares)
            if (Share.IsMounted)
                ForceUnmountVolume(Share.MountPoint);
        const bool Quit = fmMain->Quitting;
        DestroyApplicationWindows();
        if (Quit)
            ForgetQuit();
    }

    // While the mount waits for the stopped server, the menu opens and another of its items works
    // at once; the attempt then ends with its failure told, and nothing shows as mounted.
    void menuAnswersWhileAMountWaits() {
        fmMain->Shares = {SmbShare("Stuck", "/public")};
        fmMain->UpdateTrayMenu();
        // Paused only after the menu is built, so the trigger below starts a mount that cannot
        // finish.
        Samba.Pause();

        bool Checked = false;
        bool MenuOpened = false;
        bool WindowOpened = false;
        bool StillMounting = false;
        QString CaptionMeanwhile;
        qint64 AnsweredAfterMs = -1;
        QElapsedTimer Clock;
        qint64 MountSeenAt = -1;
        Clock.start();
        // The check returns false to wait for another tick and true once it has scheduled the
        // probe, so the probe runs at most once.
        TestSupport::Every10ms(this, [&] {
            if (!fmMain->MountInProgress())
                return false;
            // Remembers the first tick that saw the mount running; the probe waits 2000 ms past
            // it.
            if (MountSeenAt < 0)
                MountSeenAt = Clock.elapsed();
            // Well into the wait: the tool has long been asked, and has not answered.
            if (Clock.elapsed() - MountSeenAt < 2000)
                return false;
            QElapsedTimer Latency;
            Latency.start();
            fmMain->TrayMenu->popup(QPoint(20, 20));
            MenuOpened = fmMain->TrayMenu->isVisible();
            // Latency is copied in, so the time counts from the popup until every check is done.
            // The zero-delay shot runs after the popup call has returned, through the event loop
            // the waiting mount must leave free.
            QTimer::singleShot(0, fmMain, [&, Latency] {
                fmMain->TrayMenu_Preferences->trigger();
                WindowOpened = fmMain->isVisible();
                CaptionMeanwhile = ItemCaption(0);
                StillMounting = fmMain->MountInProgress();
                AnsweredAfterMs = Latency.elapsed();
                fmMain->TrayMenu->hide();
                Checked = true;
            });
            return true;
        });
        // The timer is armed before this trigger, so it sees the mount from its first tick.
        ShareItem(fmMain, "Stuck")->trigger();
        QVERIFY(MountRequestsDone(fmMain, 120000));

        // Checked stays false when the mount ended before the 2 s mark; the log and notifications
        // then show why.
        QVERIFY2(Checked, qPrintable("the mount ended before it could be watched:\n" +
                                     LogLines(fmMain).join(QLatin1Char(10)) +
                                     Notifications.Delivered.join(QLatin1Char(10))));
        QVERIFY(MenuOpened);
        QVERIFY(WindowOpened);
        QVERIFY(StillMounting);
        QCOMPARE(CaptionMeanwhile, QStringLiteral("Stuck (mounting…)"));
        QVERIFY2(AnsweredAfterMs < 200, qPrintable(QString::number(AnsweredAfterMs)));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(ItemCaption(0), QStringLiteral("Stuck"));
        // Exactly one "Mount failed|Error: " notification is expected next to the summary, so a
        // failure told twice is caught.
        const QStringList Told = WithoutVolumeEvents(Notifications.Delivered);
        QVERIFY2(Told.contains("Mounting failed|Mounting \"Stuck\" seems to have failed."),
                 qPrintable(Told.join('\n')));
        QVERIFY2(Told.filter(QRegularExpression("^Mount failed\\|Error: ")).size() == 1,
                 qPrintable(Told.join('\n')));
    }

    // A file is being read when the server stops: the unmount cannot finish and offers to force
    // it. The menu answers while the forced unmount waits, and the share goes.
    void unmountOfAStoppedServerIsForced() {
        fmMain->Shares = {SmbShare("Docs", "/public")};
        fmMain->UpdateTrayMenu();
        // Mounted while the server still answers, so there is a real file to hold open.
        ShareItem(fmMain, "Docs")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY2(fmMain->Shares[0].IsMounted, qPrintable(LogLines(fmMain).join('\n')));
        const QString File = fmMain->Shares[0].MountPoint + "/hello.txt";
        QCOMPARE(E2E::ReadFile(File), QByteArray("public"));

        Samba.Pause();
        // A reader that the stopped server holds, as a program of the user's would be.
        auto ReaderDone = std::make_shared<std::atomic<bool>>(false);
        std::thread([File, ReaderDone] {
            QFile Held(File);
            if (Held.open(QIODevice::ReadOnly))
                Held.readAll();
            *ReaderDone = true;
        }).detach();

        QString Question;
        // Answers the force question with Yes and keeps its text; nullptr when the box has no Yes
        // button.
        SetSheetDialogAnswerer([&Question](QMessageBox& Box) -> QAbstractButton* {
            Question = Box.text();
            for (QAbstractButton* Button : Box.buttons())
                if (Button->text() == QLatin1String("Yes"))
                    return Button;
            return nullptr;
        });
        int TicksWhileUnmounting = 0;
        // Counts ticks where an operation runs and it is the unmount, proving the loop kept
        // turning during the forced wait.
        TestSupport::Every10ms(this, [&] {
            if (fmMain->MountInProgress() && fmMain->ActiveShareUnmounting)
                ++TicksWhileUnmounting;
            return !Question.isEmpty() && !fmMain->MountInProgress();
        });
        SubItem(ShareItem(fmMain, "Docs"), "Unmount Share")->trigger();
        // 180 s covers the failed unmount followed by the forced one.
        QVERIFY(MountRequestsDone(fmMain, 180000));

        QVERIFY2(Question.startsWith("Unmounting \"Docs\" failed:"), qPrintable(Question));
        QVERIFY(Question.endsWith("Force the unmount?"));
        QVERIFY(LogLines(fmMain).join('\n').contains("Forcing the unmount of \"Docs\""));
        QVERIFY(TicksWhileUnmounting > 0);
        fmMain->RefreshMountStates();
        // The comma operator refreshes the states before every retry, for up to 120 s.
        QTRY_VERIFY_WITH_TIMEOUT((fmMain->RefreshMountStates(), !fmMain->Shares[0].IsMounted), 120000);
        // Resumed only at the end, letting the blocked reader finish; its flag then shows the
        // thread came back.
        Samba.Resume();
        QTRY_VERIFY_WITH_TIMEOUT(ReaderDone->load(), 60000);
    }

    // While the mount waits for the stopped server, every event that can reach the program comes,
    // in turn, the quit signal last: nothing breaks, nothing is saved inside the wait, the quit
    // saves once and whole, the helper hears of the quit last, and no share is marked mounted.
    void everyEventWhileAMountWaits() {
        // Two shares, so the saved file must list both, the one left waiting included.
        fmMain->Shares = {SmbShare("Stuck", "/public"), SmbShare("Other", "/public")};
        fmMain->UpdateTrayMenu();
        const QString File = fmMain->PrefsPath + QStringLiteral("Drovana.Preferences.ini");
        AppTest::TBrowser Browser(DrovanaHelpPage().scheme());
        Samba.Pause();
        // Only helper requests made after this point are checked below.
        const qsizetype HeardBefore = Helper->Requests().size();
        // The storm begins once the first share's mount is the active operation.
        const std::shared_ptr<TStormSeen> Seen = StartEventStorm(this, [] {
            return fmMain->MountInProgress() && fmMain->ActiveShareGUID == fmMain->Shares[0].ShareGUID;
        });
        ShareItem(fmMain, "Stuck")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Seen->Done, 60000);
        // Waits for the quit that the storm sends last to run its whole path.
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->QuitPathDone, 10000);
        QVERIFY2(Seen->AllWhileWaiting, qPrintable(Seen->Fired.join(", ")));
        QCOMPARE(Seen->SavesWhileWaiting, 0);
        const QStringList Log = LogLines(fmMain);
        // Saving once and finishing once means the quit's save ran whole.
        QCOMPARE(Log.count(QStringLiteral("Saving Preferences")), 1);
        QCOMPARE(Log.count(QStringLiteral("  - Saving Preferences Finished")), 1);
        QVERIFY2(Log.filter(QStringLiteral("ERROR in")).isEmpty(), qPrintable(Log.join('\n')));
        for (const TNetworkShare& Share : fmMain->Shares)
            QVERIFY2(!Share.IsMounted, qPrintable(Share.MenuName));
        const QByteArray Text = E2E::ReadFile(File);
        QVERIFY(Text.contains("ShareCount=2\n") && Text.contains("MenuName=Stuck\n") &&
                Text.contains("MenuName=Other\n"));
        // QUITHELPER must be the last request and appear only once.
        const QList<QByteArray> Heard = Helper->Requests().mid(HeardBefore);
        QVERIFY(!Heard.isEmpty());
        QCOMPARE(Heard.constLast(), QByteArray("QUITHELPER"));
        QCOMPARE(Heard.count(QByteArray("QUITHELPER")), 1);
    }
};

// The full application main, since the tests show menus and windows.
QTEST_MAIN(TestResponsiveEndToEnd)
#include "test_responsive_e2e.moc"
