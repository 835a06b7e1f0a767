// While a step waits for the outside world the event loop runs, so anything may come in. Here a
// mount waits (the mount service is a stand-in that hangs until the test lets it go), and what a
// user, the desktop or the system can bring comes meanwhile: saves, edits of the share, volume
// events, a quit, and all of them in turn. Each must run once, at the outermost level, and leave
// the share list and the preference file whole.
#include "browsertestsupport.h"
#include "eventstorm.h"
#include "fakehelper.h"
#include "gatedmount.h"
#include "helpermessage.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "statusarea.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"
#include "weblinks.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

#include "menutestsupport.h"

using namespace MenuTest;

namespace {

int SavesLogged() {
    return int(LogLines(fmMain).count(QStringLiteral("Saving Preferences")));
}

// The preference files that a save keeps beside the file when it finds something amiss.
QStringList KeptCopies(const QString& Folder) {
    return QDir(Folder).entryList({QStringLiteral("*.changed-elsewhere-*"), QStringLiteral("*.unread-*")},
                                  QDir::Files);
}

} // namespace

class TestWaits : public QObject {
    Q_OBJECT

    TGatedMountSetup Setup;
    TRecordingCenter& Notifications = Setup.Notifications;
    TGatedMountService& Service = Setup.Service;
    QStringList& Dialogs = Setup.Dialogs;
    QTemporaryDir Dir;
    THelperState HelperState;
    std::unique_ptr<TFakeHelper> Helper;
    // What the helper got, each with whether a mount still waited then.
    QMutex HelperLock;
    QList<QPair<QByteArray, bool>> HelperHeard;

    QString PrefsFolder() const { return Setup.Config.filePath(QStringLiteral("Drovana")); }
    QString PrefsFile() const { return PrefsFolder() + QStringLiteral("/Drovana.Preferences.ini"); }
    QList<QPair<QByteArray, bool>> Heard() {
        QMutexLocker Guard(&HelperLock);
        return HelperHeard;
    }

    // Clicks the share's item once its mount may run.
    void Mount(const QString& Name) { ShareItem(fmMain, Name)->trigger(); }

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        Helper =
            std::make_unique<TFakeHelper>([this](const QByteArray& Request) -> std::optional<QByteArray> {
                {
                    QMutexLocker Guard(&HelperLock);
                    HelperHeard.append({Request, Service.WaitingNow() > 0});
                }
                return ServeHelperRequest(HelperState, Request);
            });
        Setup.Begin();
    }
    void cleanupTestCase() {
        Setup.End();
        Helper.reset();
    }
    void init() {
        QDir(PrefsFolder()).removeRecursively();
        QVERIFY(Setup.StartTest());
        QMutexLocker Guard(&HelperLock);
        HelperHeard.clear();
    }
    void cleanup() {
        const bool Quit = fmMain->Quitting;
        const bool Ended = Setup.EndTest();
        if (Quit)
            ForgetQuit();
        QVERIFY(Ended);
    }

    // The window closed and a save asked for while a mount waits: nothing is saved inside the
    // mount's wait, even with the log shown; once the mount has ended, one save does both.
    void saveAskedDuringAWaitRunsOnceAfterIt() {
        fmMain->Shares = {GatedShare("A")};
        fmMain->UpdateTrayMenu();
        fmMain->TrayMenu_Preferences->trigger();
        fmMain->ShowHideLog();
        QVERIFY(fmMain->findChild<QPlainTextEdit*>(QStringLiteral("memoLog"))->isVisible());
        int SavesMeanwhile = -1;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            fmMain->close();
            fmMain->dbMenu_SavePreferences->trigger();
            QTest::qWait(50);
            SavesMeanwhile = SavesLogged();
            Service.Release();
            return true;
        });
        Mount(QStringLiteral("A"));
        QVERIFY(MountRequestsDone(fmMain));
        QTRY_COMPARE(SavesLogged(), 1);
        QCOMPARE(SavesMeanwhile, 0);
        QTest::qWait(100);
        QCOMPARE(SavesLogged(), 1);
        QVERIFY(fmMain->Shares[0].IsMounted);
        // The window was closed: the helper got its new list, after the mount.
        QTRY_VERIFY(!Heard().isEmpty() && Heard().constLast().first == "FORCEUPDATEALL");
        for (const auto& [Request, WhileWaiting] : Heard())
            QVERIFY2(!WhileWaiting, Request.constData());
        QVERIFY(TestSupport::ReadFile(PrefsFile()).contains("MenuName=A\n"));
    }

    // An event that saves, coming in the middle of a save (the log shown): it runs after the save,
    // never inside it, so each save writes the whole file and the next one finds it as written.
    void noSaveInsideASave() {
        fmMain->Shares = {GatedShare("A"), GatedShare("B")};
        fmMain->TrayMenu_Preferences->trigger();
        fmMain->ShowHideLog();
        QVERIFY(fmMain->SavePreferences(true));
        fmMain->dbMenu_ClearLogClick();
        // Saves as soon as events run while the file is being written.
        bool Fired = false;
        bool Watching = true;
        std::function<void()> Watch = [&] {
            const QStringList Lines = LogLines(fmMain);
            if (!Lines.isEmpty() && (Lines.constLast() == QLatin1String("  - Saving application settings") ||
                                     Lines.constLast() == QLatin1String("  - Saving Share definitions"))) {
                Fired = true;
                fmMain->dbMenu_SavePreferences->trigger();
            }
            if (Watching && !Fired)
                QTimer::singleShot(0, fmMain, Watch);
        };
        QTimer::singleShot(0, fmMain, Watch);
        fmMain->dbMenu_SavePreferences->trigger();
        Watching = false;
        QTest::qWait(50);
        QVERIFY(!Fired);
        // A save asked for meanwhile, and the one after it.
        fmMain->dbMenu_SavePreferences->trigger();
        fmMain->dbMenu_SavePreferences->trigger();
        const QStringList Lines = LogLines(fmMain);
        QCOMPARE(Lines.count(QStringLiteral("Saving Preferences")), 3);
        QCOMPARE(Lines.count(QStringLiteral("  - Saving Preferences Finished")), 3);
        QVERIFY2(Lines.filter(QStringLiteral("FAILURE")).isEmpty(), qPrintable(Lines.join('\n')));
        QCOMPARE(KeptCopies(PrefsFolder()), QStringList());
        const QByteArray Text = TestSupport::ReadFile(PrefsFile());
        QVERIFY(Text.contains("MenuName=A\n") && Text.contains("MenuName=B\n"));
    }

    // A quit with the window open and nothing under way saves the window's changes once.
    void quitWithTheWindowOpenSavesOnce() {
        fmMain->Shares = {GatedShare("A")};
        fmMain->UpdateTrayMenu();
        fmMain->TrayMenu_Preferences->trigger();
        fmMain->findChild<QSpinBox*>(QStringLiteral("sePrefs_SSHStatusPolling"))->setValue(17);
        const int Before = SavesLogged();
        fmMain->TrayMenu_Quit->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->QuitPathDone, 10000);
        QCOMPARE(SavesLogged() - Before, 1);
        QVERIFY(TestSupport::ReadFile(PrefsFile()).contains("\nSSHStatusFrequency=17\n"));
    }

    // A quit while a mount waits only marks: the mount stops, no dialog opens, and once the wait
    // has ended the quit path runs, once: the helper is told, the open window's changes saved.
    void quitDuringAWaitRunsTheQuitPathAfterIt() {
        fmMain->Shares = {GatedShare("A")};
        fmMain->UpdateTrayMenu();
        fmMain->TrayMenu_Preferences->trigger();
        fmMain->findChild<QSpinBox*>(QStringLiteral("sePrefs_SSHStatusPolling"))->setValue(17);
        bool QuittingMeanwhile = false;
        bool QuitPathMeanwhile = true;
        int SavesMeanwhile = -1;
        TModalResult AskedMeanwhile = -1;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            fmMain->TrayMenu->popup(QPoint(10, 10));
            fmMain->TrayMenu_Quit->trigger();
            QuittingMeanwhile = fmMain->Quitting;
            QuitPathMeanwhile = fmMain->QuitPathDone;
            SavesMeanwhile = SavesLogged();
            AskedMeanwhile = SheetMessageDlg(QStringLiteral("Question"), QStringLiteral("Still here?"),
                                             mtConfirmation, ButtonSet({mbYes, mbNo}), 0, fmMain);
            return true;
        });
        Mount(QStringLiteral("A"));
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->QuitPathDone, 10000);
        QVERIFY(QuittingMeanwhile);
        QVERIFY(!QuitPathMeanwhile);
        QCOMPARE(SavesMeanwhile, 0);
        // Nobody was asked.
        QCOMPARE(AskedMeanwhile, mrNone);
        QCOMPARE(Dialogs, QStringList());
        QCOMPARE(Service.Asked(), QStringList{QStringLiteral("smb://nas/A")});
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(SavesLogged(), 1);
        QVERIFY(TestSupport::ReadFile(PrefsFile()).contains("\nSSHStatusFrequency=17\n"));
        const QList<QPair<QByteArray, bool>> Got = Heard();
        QVERIFY(!Got.isEmpty());
        QCOMPARE(Got.constLast(), (QPair<QByteArray, bool>("QUITHELPER", false)));
        QCOMPARE(std::count_if(Got.begin(), Got.end(),
                               [](const auto& Entry) { return Entry.first == "QUITHELPER"; }),
                 1);
    }

    // The connection fields of a share whose mount runs are refused in the editor, as list
    // commands are, and the field shows the value the mount uses; the mount goes on with what it
    // was started with. Other fields may change meanwhile.
    void connectionFieldsWaitForTheMount_data() {
        QTest::addColumn<QString>("Control");
        QTest::addColumn<QString>("Value");
        QTest::addColumn<QString>("Kept");
        QTest::newRow("server") << "edServerURL"
                                << "other" << QStringLiteral("nas");
        QTest::newRow("port") << "seServerPort"
                              << "1445" << QStringLiteral("0");
        QTest::newRow("path") << "cbServerPath"
                              << "/B" << QStringLiteral("/A");
        QTest::newRow("domain") << "edDomain"
                                << "WORK" << QString();
        QTest::newRow("user") << "edUsername"
                              << "mallory" << QString();
        QTest::newRow("password") << "edPassword"
                                  << "guess" << QStringLiteral("secret");
        QTest::newRow("kind") << "cbMountType"
                              << "2" << QStringLiteral("0");
        QTest::newRow("login") << "cbLogin"
                               << "1" << QStringLiteral("0");
        QTest::newRow("mount folder") << "rbReplacesVolumes"
                                      << "1" << QStringLiteral("0");
    }
    void connectionFieldsWaitForTheMount() {
        QFETCH(QString, Control);
        QFETCH(QString, Value);
        QFETCH(QString, Kept);
        TNetworkShare A = GatedShare(QStringLiteral("A"));
        A.Port = 0;
        // The stand-in's mounts carry no user name: one of the share's would keep them from counting
        // as its mounts.
        A.UseLogin = false;
        A.Password = QStringLiteral("secret");
        fmMain->Shares = {A};
        fmMain->UpdateTrayMenu();
        fmMain->TrayMenu_Preferences->trigger();
        fmMain->SelectShareByGUID(A.ShareGUID);
        QWidget* Widget = fmMain->findChild<QWidget*>(Control);
        QVERIFY(Widget);
        const auto Shown = [Widget]() -> QString {
            if (auto* Edit = qobject_cast<QLineEdit*>(Widget))
                return Edit->text();
            if (auto* Spin = qobject_cast<QSpinBox*>(Widget))
                return QString::number(Spin->value());
            if (auto* Combo = qobject_cast<QComboBox*>(Widget))
                return Combo->isEditable() ? Combo->currentText() : QString::number(Combo->currentIndex());
            return static_cast<QAbstractButton*>(Widget)->isChecked() ? QStringLiteral("1")
                                                                      : QStringLiteral("0");
        };
        QString ShownMeanwhile;
        QString ShownAfterMenuName;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            if (auto* Edit = qobject_cast<QLineEdit*>(Widget))
                Edit->setText(Value);
            else if (auto* Spin = qobject_cast<QSpinBox*>(Widget))
                Spin->setValue(Value.toInt());
            else if (auto* Combo = qobject_cast<QComboBox*>(Widget); Combo && Combo->isEditable())
                Combo->setEditText(Value);
            else if (Combo)
                Combo->setCurrentIndex(Value.toInt());
            else
                static_cast<QAbstractButton*>(Widget)->setChecked(Value == QLatin1String("1"));
            ShownMeanwhile = Shown();
            // Not a connection field: taken at once.
            fmMain->findChild<QLineEdit*>(QStringLiteral("edMenuLabel"))
                ->setText(QStringLiteral("A renamed"));
            Service.Release();
            return true;
        });
        Mount(QStringLiteral("A"));
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(ShownMeanwhile, Kept);
        const TNetworkShare& Now = fmMain->Shares[0];
        QCOMPARE(Now.URL, QStringLiteral("nas"));
        QCOMPARE(Now.Port, 0);
        QCOMPARE(Now.RemotePath, QStringLiteral("/A"));
        QCOMPARE(Now.Username, QString());
        QCOMPARE(Now.Password, QStringLiteral("secret"));
        QCOMPARE(Now.ShareType, stSMB);
        QVERIFY(!Now.UseLogin && Now.UseVolumes && Now.Domain.isEmpty());
        QCOMPARE(Now.MenuName, QStringLiteral("A renamed"));
        QVERIFY(Now.IsMounted);
        QCOMPARE(Service.Asked().size(), 1);
        QVERIFY2(Service.Asked()[0].startsWith(QLatin1String("smb://")) &&
                     Service.Asked()[0].contains(QLatin1String("nas/A")),
                 qPrintable(Service.Asked()[0]));
        QTRY_COMPARE(Dialogs,
                     QStringList{QStringLiteral("Please wait|A share is being mounted or unmounted right "
                                                "now.\nThe share list can be changed again once that has "
                                                "finished.")});
        // Once the mount has ended, the field takes a new value.
        auto* Server = fmMain->findChild<QLineEdit*>(QStringLiteral("edServerURL"));
        Server->setText(QStringLiteral("other"));
        QCOMPARE(fmMain->Shares[0].URL, QStringLiteral("other"));
    }

    // A share-list command clicked while a mount runs is refused at once, with its reason, and
    // does not come back after the mount: the list keeps its shape under the mount.
    void listCommandsAreRefusedWhileAMountRuns() {
        fmMain->Shares = {GatedShare("A"), GatedShare("B")};
        fmMain->UpdateTrayMenu();
        fmMain->TrayMenu_Preferences->trigger();
        fmMain->SelectShareByGUID(fmMain->Shares[1].ShareGUID);
        QStringList ToldMeanwhile;
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            fmMain->findChild<QAbstractButton*>(QStringLiteral("btnRemoveShare"))->click();
            ToldMeanwhile = Dialogs;
            Service.Release();
            return true;
        });
        Mount(QStringLiteral("A"));
        QVERIFY(MountRequestsDone(fmMain));
        QTest::qWait(100);
        QCOMPARE(ToldMeanwhile,
                 QStringList{QStringLiteral("Please wait|A share is being mounted or unmounted right "
                                            "now.\nThe share list can be changed again once that has "
                                            "finished.")});
        QCOMPARE(fmMain->Shares.size(), 2);
        QCOMPARE(Dialogs.size(), 1);
    }

    // Volume events that come while a mount runs are told after it, from what it found: a volume
    // that came and went during the attempt was never there for the user.
    void volumeEventsDuringAnAttemptComeAfterIt() {
        const QString Went = Dir.filePath(QStringLiteral("came-and-went"));
        const QString Stays = Dir.filePath(QStringLiteral("stays"));
        QVERIFY(QDir().mkpath(Went) && QDir().mkpath(Stays));
        fmMain->Shares = {GatedShare("A")};
        fmMain->UpdateTrayMenu();
        QStringList ToldMeanwhile;
        // Each change is made once the volume watch has seen the one before.
        const QList<std::function<bool()>> Changes = {
            [&] { return TestSupport::MountMemoryFileSystem(Went); },
            [&] { return TestSupport::UnmountFolder(Went); },
            [&] { return TestSupport::MountMemoryFileSystem(Stays); },
        };
        qsizetype Made = 0;
        bool Failed = false;
        QElapsedTimer Clock;
        Clock.start();
        TestSupport::Every10ms(this, [&] {
            if (Service.WaitingNow() != 1)
                return false;
            const qsizetype Seen = fmMain->HeldVolumeEvents.size();
            if (Seen == Made && Made < Changes.size() && !Failed) {
                Failed = !Changes[Made++]();
                return false;
            }
            if (Seen < Changes.size() && !Failed && Clock.elapsed() < 20000)
                return false;
            ToldMeanwhile = Notifications.Delivered;
            Service.Release();
            return true;
        });
        Mount(QStringLiteral("A"));
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!Failed);
        QCOMPARE(Made, Changes.size());
        QCOMPARE(ToldMeanwhile, QStringList());
        QTRY_VERIFY(Notifications.Delivered.contains(QStringLiteral("Mount Event|Mounted Volume: ") + Stays));
        QTest::qWait(200);
        const QStringList Volumes = Notifications.Delivered.filter(QStringLiteral(" Event|"));
        QCOMPARE(Volumes, QStringList{QStringLiteral("Mount Event|Mounted Volume: ") + Stays});
        QVERIFY(!LogLines(fmMain).join('\n').contains(Went));
        QVERIFY(TestSupport::UnmountFolder(Stays));
    }

    // Every event that can reach the program, in turn, while a mount waits: nothing breaks,
    // nothing is saved inside the wait, and the quit at the end saves once, whole, and tells the
    // helper last. No share is marked mounted.
    void everyEventWhileAMountWaits() {
        fmMain->Shares = {GatedShare("Stuck"), GatedShare("Other")};
        fmMain->UpdateTrayMenu();
        AppTest::TBrowser Browser(DrovanaHelpPage().scheme());
        const std::shared_ptr<TStormSeen> Seen =
            StartEventStorm(this, [this] { return Service.WaitingNow() == 1; });
        Mount(QStringLiteral("Stuck"));
        QTRY_VERIFY_WITH_TIMEOUT(Seen->Done, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(fmMain->QuitPathDone, 10000);
        QVERIFY2(Seen->AllWhileWaiting, qPrintable(Seen->Fired.join(", ")));
        QCOMPARE(Seen->SavesWhileWaiting, 0);
        QCOMPARE(SavesLogged(), 1);
        QVERIFY2(LogLines(fmMain).filter(QStringLiteral("ERROR in")).isEmpty(),
                 qPrintable(LogLines(fmMain).join('\n')));
        for (const TNetworkShare& Share : fmMain->Shares)
            QVERIFY2(!Share.IsMounted, qPrintable(Share.MenuName));
        QCOMPARE(Service.Asked(), QStringList{QStringLiteral("smb://nas/Stuck")});
        const QByteArray Text = TestSupport::ReadFile(PrefsFile());
        QVERIFY(Text.contains("ShareCount=2\n") && Text.contains("MenuName=Stuck\n") &&
                Text.contains("MenuName=Other\n"));
        QCOMPARE(KeptCopies(PrefsFolder()), QStringList());
        const QList<QPair<QByteArray, bool>> Got = Heard();
        QCOMPARE(Got.constLast().first, QByteArray("QUITHELPER"));
        QCOMPARE(std::count_if(Got.begin(), Got.end(),
                               [](const auto& Entry) { return Entry.first == "QUITHELPER"; }),
                 1);
    }
};

QTEST_MAIN(TestWaits)
#include "test_waits.moc"
