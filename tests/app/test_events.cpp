// The main window's network, volume and sleep/wake handlers and its status poll, driven through
// their entry points with stand-ins for the network check, the helper and the mount service.
// Volume events come from real memory file systems mounted in the mount namespace this test gets
// at its start (see namespaceguard.cpp), out of sight of other tests.
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "mounttools_routes.h"
#include "mounttools_volumes.h"
#include "netfsmount.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Lets QTest data columns hold a whole share entry, as pollingNeedMatchesTheWatchList_data does
// with addColumn<TNetworkShare>.
Q_DECLARE_METATYPE(TNetworkShare)

#include <sys/mount.h>
#include <unistd.h>

#include "menutestsupport.h"

using namespace MenuTest;

namespace {

// The helper's answers: LISTSTATUS gets whatever the test put there, the rest as the helper does.
class THelperAnswers {
public:
    // Both this and Answer lock the same mutex, so a reply set here is seen whole by Answer,
    // whichever thread the fake helper's callback runs on.
    void SetListStatus(const QByteArray& Reply) {
        const QMutexLocker Lock(&Mutex);
        ListStatus = Reply;
    }
    // LISTSTATUS, GETVERSION, CLEARLIST and FORCEUPDATEALL must match exactly. NEWLIST is matched
    // by its start only, because the upload carries its list in the same request, e.g.
    // "NEWLIST\nCOUNT=1\nURL0=host\n…". Any other request gets "UNKNOWN COMMAND". Every branch
    // returns a value, so the optional is never empty here.
    std::optional<QByteArray> Answer(const QByteArray& Request) {
        const QMutexLocker Lock(&Mutex);
        if (Request == "LISTSTATUS")
            return ListStatus;
        if (Request == "GETVERSION")
            return QByteArray("VERSION 1.0");
        if (Request == "CLEARLIST" || Request == "FORCEUPDATEALL")
            return QByteArray("OK");
        if (Request.startsWith("NEWLIST"))
            return QByteArray("LIST UPDATED: Counted 1 entries");
        return QByteArray("UNKNOWN COMMAND");
    }

private:
    QMutex Mutex;
    // init puts this back before each test. The tests expect "EMPTY LIST" to make a tick upload a
    // fresh list and then ask again.
    QByteArray ListStatus = "EMPTY LIST";
};

TNetworkShare NewShare(const QString& Name, TNetworkShareType Type, const QString& Server = "nas") {
    TNetworkShare S = NewMenuShare(Name, Type);
    S.UseVolumes = true;
    S.PingFirst = false;
    S.URL = Server;
    if (Type == stSSH)
        S.Username = QStringLiteral("me");
    S.RemotePath = QLatin1Char('/') + Name;
    return S;
}

TMountEntry MountOf(const TNetworkShare& Share) {
    return {QStringLiteral("//") + Share.URL + Share.RemotePath,
            QStringLiteral("/run/user/0/gvfs/") + Share.MenuName, QStringLiteral("smbfs"), 0};
}

// Counts exact matches rather than testing contains, so a test can show that an event was logged
// once and not twice.
int CountOf(const QStringList& Lines, const QString& Line) {
    return int(Lines.count(Line));
}

} // namespace

class TestEvents : public QObject {
    Q_OBJECT

    TRecordingCenter Notifications;
    // The mount table the application reads is Service.Table, through the source set in
    // initTestCase. Adding an entry marks a share mounted, and Status chooses whether Mount
    // succeeds. init replaces the whole object, so URLs, Table and Status start empty or zero.
    TFakeMountService Service;
    THelperAnswers Answers;
    // Created in initTestCase and reset last in cleanupTestCase, once nothing is left to send it
    // requests.
    std::unique_ptr<TFakeHelper> Helper;
    // What the network-active probe reports on every check.
    bool NetworkUp = true;
    // The menu names of the shares whose SSH session process runs.
    QSet<QString> RunningSessions;
    // A one-shot hook run inside the next network check. std::exchange clears it before it runs,
    // so a check started from within the hook does not run it again.
    std::function<void()> OnNetworkCheck;
    // Holds the folders the tests mount memory file systems on and the custom mount paths. All of
    // it is removed with the test object.
    QTemporaryDir Dir;
    // How many of the helper's requests NewRequests has handed out.
    qsizetype SeenRequests = 0;

    // The requests the helper got since the last call.
    QList<QByteArray> NewRequests() {
        // Slices off what was already handed out. With 6 requests in all and 2 seen, it returns
        // the last 4 and marks all 6 as seen. Calling it and ignoring the result discards the
        // backlog.
        const QList<QByteArray> All = Helper->Requests();
        const QList<QByteArray> New = All.mid(SeenRequests);
        SeenRequests = All.size();
        return New;
    }

    QStringList Log() { return LogLines(fmMain); }

    // Empties the log, the notifications and the request backlog first, then runs the status
    // timer's handler once. The timer itself is stopped in init, so afterwards each of these holds
    // exactly what one tick did.
    void Tick() {
        fmMain->dbMenu_ClearLogClick();
        Notifications.Delivered.clear();
        NewRequests();
        fmMain->StatusUpdateTimerTimer();
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        Helper = std::make_unique<TFakeHelper>(
            [this](const QByteArray& Request) { return Answers.Answer(Request); });
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        SetNetFSBackend(&Service);
        SetMountTableSource([this] { return Service.Table; });
        // A share counts as having a running session process exactly while its menu name is in
        // RunningSessions.
        SetSSHSessionProbe(
            [this](const TNetworkShare& Share) { return RunningSessions.contains(Share.MenuName); });
        SetNetworkActiveProbe([this] {
            if (OnNetworkCheck)
                std::exchange(OnNetworkCheck, nullptr)();
            return NetworkUp;
        });
    }
    void cleanupTestCase() {
        SetNetworkActiveProbe({});
        SetSSHSessionProbe({});
        SetMountTableSource({});
        SetNetFSBackend(nullptr);
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Helper.reset();
    }
    void init() {
        NetworkUp = true;
        RunningSessions.clear();
        OnNetworkCheck = nullptr;
        Service = TFakeMountService();
        Answers.SetListStatus("EMPTY LIST");
        MenuTest::CreateRunningWindows();
        // Ticks and network changes come from the tests alone.
        fmMain->StatusUpdateTimer->stop();
        fmMain->StopNetworkWatcher();
        fmMain->ShowNotifications = true;
        fmMain->SuccessFullPingRequired = false;
        fmMain->RevealInFileManager = [](const QString&, bool) {};
        // Drops what start-up logged, told and asked the helper, so each test compares only what
        // it caused.
        fmMain->dbMenu_ClearLogClick();
        Notifications.Delivered.clear();
        NewRequests();
    }
    // No event loop runs between test functions, so the deleteLater calls left by the destroyed
    // windows are run here. That way the next init does not meet objects of the old windows.
    void cleanup() {
        DestroyApplicationWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A week is 10080 minutes and a day is 1440. For example, 1501 = 1440 + 60 + 1 gives "1 day, 1
    // hour and 1 minute", and 20222 = 2·10080 + 60 + 2 gives "2 weeks, 1 hour and 2 minutes". Zero
    // minutes gives an empty text.
    void minutesToText_data() {
        QTest::addColumn<qint64>("Minutes");
        QTest::addColumn<QString>("Text");
        QTest::newRow("none") << qint64(0) << "";
        QTest::newRow("one minute") << qint64(1) << "1 minute";
        QTest::newRow("two hours") << qint64(120) << "2 hours";
        QTest::newRow("hour and minute") << qint64(61) << "1 hour and 1 minute";
        QTest::newRow("day and minute") << qint64(1441) << "1 day and 1 minute";
        QTest::newRow("day, hour and minute") << qint64(1501) << "1 day, 1 hour and 1 minute";
        QTest::newRow("one week") << qint64(10080) << "1 week";
        QTest::newRow("two weeks") << qint64(20160) << "2 weeks";
        QTest::newRow("weeks, hour and minutes") << qint64(20222) << "2 weeks, 1 hour and 2 minutes";
        QTest::newRow("all four") << qint64(10080 + 2 * 1440 + 3 * 60 + 4)
                                  << "1 week, 2 days, 3 hours and 4 minutes";
    }
    void minutesToText() {
        QFETCH(qint64, Minutes);
        QFETCH(QString, Text);
        QCOMPARE(TfmMain::MinutesToText(Minutes), Text);
    }

    // Each row: the state before, what the check finds, and what it leaves behind.
    void networkCheck_data() {
        QTest::addColumn<bool>("WasOffline");
        QTest::addColumn<bool>("Up");
        QTest::addColumn<bool>("Notify");
        QTest::addColumn<QStringList>("LogLines");
        QTest::addColumn<QStringList>("Notified");
        // Notifications are recorded as "subtitle|text", the way TRecordingCenter keeps them.
        const QStringList Offline = {"Error - No Network|Your computer is OFFLINE."};
        QTest::newRow("up, still up") << false << true << true << QStringList() << QStringList();
        QTest::newRow("up, goes down")
            << false << false << false << QStringList{"Network check: Network went offline"} << QStringList();
        QTest::newRow("up, goes down, told")
            << false << false << true << QStringList{"Network check: Network went offline"} << Offline;
        QTest::newRow("down, still down, told") << true << false << true << QStringList() << Offline;
        QTest::newRow("down, comes back")
            << true << true << true << QStringList{"Network check: Network came online"} << QStringList();
    }
    // The first check, without notifying, puts the window into the before state. The volume
    // observers must match that state. Log and notifications are then cleared, so only the second
    // check's output is compared.
    void networkCheck() {
        QFETCH(bool, WasOffline);
        QFETCH(bool, Up);
        QFETCH(bool, Notify);
        QFETCH(QStringList, LogLines);
        QFETCH(QStringList, Notified);
        NetworkUp = !WasOffline;
        fmMain->CheckNetworkStatus(false);
        QCOMPARE(MountNotificationsRegistered(), !WasOffline);
        fmMain->dbMenu_ClearLogClick();
        Notifications.Delivered.clear();

        NetworkUp = Up;
        QCOMPARE(fmMain->CheckNetworkStatus(Notify), Up);
        QCOMPARE(fmMain->NetworkOffline, !Up);
        QCOMPARE(fmMain->OfflineSince.isValid(), !Up);
        QStringList Written = Log();
        // A cleared log splits into one empty line. Removing blank lines lets an expected empty
        // list compare equal.
        Written.removeAll(QString());
        QCOMPARE(Written, LogLines);
        QCOMPARE(Notifications.Delivered, Notified);
        auto* Label = fmMain->findChild<QLabel*>("lblNetworkStatus");
        QCOMPARE(Label->text(),
                 Up ? QStringLiteral("Network Active") : QStringLiteral("NO NETWORK AVAILABLE"));
        // Offline the label is pure red. Online it takes the same text colour as lblIsMounted.
        QCOMPARE(Label->palette().color(QPalette::WindowText),
                 Up ? fmMain->findChild<QLabel*>("lblIsMounted")->palette().color(QPalette::WindowText)
                    : QColor(255, 0, 0));
        // The blink timer runs only while offline, and keeps its 500 ms interval in both states.
        QCOMPARE(fmMain->timerNetworkStatusBlink->isActive(), !Up);
        QCOMPARE(fmMain->timerNetworkStatusBlink->interval(), 500);
        // The volume observers are there exactly while the network is.
        QCOMPARE(MountNotificationsRegistered(), Up);
    }

    // Each blink-timer call flips the label between hidden and shown while offline. The checks
    // walk through three such flips.
    void labelBlinksWhileOffline() {
        auto* Label = fmMain->findChild<QLabel*>("lblNetworkStatus");
        NetworkUp = false;
        fmMain->CheckNetworkStatus(false);
        QVERIFY(!Label->isHidden());
        fmMain->timerNetworkStatusBlinkTimer();
        QVERIFY(Label->isHidden());
        fmMain->timerNetworkStatusBlinkTimer();
        QVERIFY(!Label->isHidden());
        fmMain->timerNetworkStatusBlinkTimer();
        QVERIFY(Label->isHidden());
        // Back online in the hidden phase: shown steadily from then on.
        NetworkUp = true;
        fmMain->CheckNetworkStatus(false);
        QVERIFY(!Label->isHidden());
        QVERIFY(!fmMain->timerNetworkStatusBlink->isActive());
        // A blink call that arrives after the network came back must leave the label shown.
        fmMain->timerNetworkStatusBlinkTimer();
        QVERIFY(!Label->isHidden());
    }

    // Twice lost and found again: one pair of observers, so each volume event is handled once,
    // and none while the network is down.
    void volumeEventsOnceAfterLossesAndReturns() {
        // Two full loss-and-return rounds come first. If a return added observers without removing
        // the old ones, each volume event below would be logged twice.
        const QString Folder = Dir.filePath("volume");
        QVERIFY(QDir().mkpath(Folder));
        for (int Round = 0; Round < 2; ++Round) {
            NetworkUp = false;
            fmMain->CheckNetworkStatus(false);
            NetworkUp = true;
            fmMain->CheckNetworkStatus(false);
        }
        fmMain->dbMenu_ClearLogClick();
        const QString MountedLine = "Mount event - Volume Mounted " + Folder;
        const QString UnmountedLine = "Unmount event - Volume Unmounted \"" + Folder + "\"";

        // A real tmpfs mount in the test's namespace makes the event. QTRY_COMPARE waits until the
        // line has been logged.
        QVERIFY(TestSupport::MountMemoryFileSystem(Folder));
        QTRY_COMPARE(CountOf(Log(), MountedLine), 1);
        QVERIFY(TestSupport::UnmountFolder(Folder));
        QTRY_COMPARE(CountOf(Log(), UnmountedLine), 1);
        // Leaves time for a second copy of either event to arrive before the counts are checked
        // again.
        QTest::qWait(300);
        QCOMPARE(CountOf(Log(), MountedLine), 1);
        QCOMPARE(CountOf(Log(), UnmountedLine), 1);
        QCOMPARE(Notifications.Delivered, QStringList({"Mount Event|Mounted Volume: " + Folder,
                                                       "Unmount Event|Unmounted Volume: " + Folder}));
        // The unmount sent the helper a fresh watch list.
        QVERIFY(NewRequests().contains("CLEARLIST"));

        // With the network down the observers are gone, so mounting and unmounting the same folder
        // must log no volume line at all.
        NetworkUp = false;
        fmMain->CheckNetworkStatus(false);
        fmMain->dbMenu_ClearLogClick();
        QVERIFY(TestSupport::MountMemoryFileSystem(Folder));
        QVERIFY(TestSupport::UnmountFolder(Folder));
        QTest::qWait(300);
        QVERIFY(!Log().join('\n').contains("Volume"));
    }

    // Only an empty folder that was made to mount a share into is removed after its volume went.
    void unmountRemovesOnlyEmptyMadeFolders() {
        // Volumes are off, so the share is mounted under CustomMountPath. PrepareMountPoint makes
        // a folder named "<menu name> (<server>)" there, here "mounts/Public (nas)".
        TNetworkShare Share = NewShare("Public", stSMB);
        Share.UseVolumes = false;
        Share.CustomMountPath = Dir.filePath("mounts") + '/';
        const QString Made = PrepareMountPoint(Share, {});
        QCOMPARE(Made, Dir.filePath("mounts/Public (nas)"));
        TNetworkShare Other = NewShare("Data", stSMB);
        Other.UseVolumes = false;
        Other.CustomMountPath = Dir.filePath("mounts") + '/';
        const QString MadeButFilled = PrepareMountPoint(Other, {});
        // A file makes the second made folder non-empty, so its removal must not take the file
        // along.
        QFile Kept(MadeButFilled + "/kept.txt");
        QVERIFY(Kept.open(QIODevice::WriteOnly));
        Kept.close();
        // The user makes this folder; PrepareMountPoint never made it.
        const QString Users = Dir.filePath("mounts/users own");
        QVERIFY(QDir().mkpath(Users));

        // Each folder gets a real mount and unmount. Waiting for both log lines makes sure the
        // unmount handling has run before the folders are checked.
        for (const QString& Folder : {Made, MadeButFilled, Users}) {
            QVERIFY(TestSupport::MountMemoryFileSystem(Folder));
            QTRY_VERIFY(Log().contains("Mount event - Volume Mounted " + Folder));
            QVERIFY(TestSupport::UnmountFolder(Folder));
            QTRY_VERIFY(Log().contains("Unmount event - Volume Unmounted \"" + Folder + "\""));
        }
        QVERIFY(!QFileInfo::exists(Made));
        QVERIFY(QFileInfo::exists(MadeButFilled + "/kept.txt"));
        QVERIFY(QFileInfo(Users).isDir());
        // Cleanup is tried for both made folders, in that order, and never for the user's own.
        // Only the empty one disappears.
        const QStringList Cleanups = Log().filter("Unmount event - Cleanup");
        QCOMPARE(Cleanups,
                 QStringList(
                     {"Unmount event - Cleanup - Trying to remove the Directory \"" + Made + "\"",
                      "Unmount event - Cleanup - Trying to remove the Directory \"" + MadeButFilled + "\""}));
    }

    // The "/bootcamp" row shows that the boot rule takes /boot and paths below it, not every path
    // starting with those letters. The last two rows show that without the filter every path
    // counts.
    void notifiableVolumes_data() {
        QTest::addColumn<bool>("Filter");
        QTest::addColumn<QString>("Path");
        QTest::addColumn<bool>("Notifiable");
        QTest::newRow("plain, filtered") << true << "/mnt/data" << true;
        QTest::newRow("share folder") << true << "/home/me/Mountpoints/Public (nas)" << true;
        QTest::newRow("snap") << true << "/snap/core22/1380" << false;
        QTest::newRow("boot") << true << "/boot/efi" << false;
        QTest::newRow("boot itself") << true << "/boot" << false;
        QTest::newRow("only named like boot") << true << "/bootcamp" << true;
        QTest::newRow("credentials") << true << "/run/credentials/systemd-sysctl.service" << false;
        QTest::newRow("docker") << true << "/var/lib/docker/overlay2/abc/merged" << false;
        QTest::newRow("snap, unfiltered") << false << "/snap/core22/1380" << true;
        QTest::newRow("docker, unfiltered") << false << "/var/lib/docker/overlay2/abc/merged" << true;
    }
    void notifiableVolumes() {
        QFETCH(bool, Filter);
        QFETCH(QString, Path);
        QFETCH(bool, Notifiable);
        fmMain->FilterNotifications = Filter;
        QCOMPARE(fmMain->IsNotifiableVolume(Path), Notifiable);
    }

    // A file system on a loop device (a snap, a disk image) is the system's, wherever it is mounted.
    void loopDeviceVolumeIsNotTold() {
        // The folder lies inside the test's temporary folder, so its path alone would count as
        // notifiable. Only the loop-device source can keep it from being told.
        const QString Folder = Dir.filePath("image");
        QVERIFY(QDir().mkpath(Folder));
        // A memory file system takes any source name; the rule looks at nothing else.
        QVERIFY(::mount("/dev/loop7", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=1m") == 0);
        QTRY_VERIFY(Log().contains("Mount event - Volume Mounted " + Folder));
        QVERIFY(TestSupport::UnmountFolder(Folder));
        QTRY_VERIFY(Log().contains("Unmount event - Volume Unmounted \"" + Folder + "\""));
        // Both events are logged but neither is told to the user.
        QCOMPARE(Notifications.Delivered, QStringList());
        QVERIFY(!fmMain->IsNotifiableVolume(Folder));
        // Switching the filter off makes the same folder count again.
        fmMain->FilterNotifications = false;
        QVERIFY(fmMain->IsNotifiableVolume(Folder));
    }

    // Of the three shares, only the one marked for network changes and shown in the menu may
    // mount. Plain and Hidden check both conditions.
    void networkChangeMountsOnChangeShares() {
        TNetworkShare OnChange = NewShare("Office", stSMB);
        OnChange.AutoMountOnChange = true;
        TNetworkShare Plain = NewShare("Music", stSMB);
        TNetworkShare Hidden = NewShare("Hidden", stSMB);
        Hidden.AutoMountOnChange = true;
        Hidden.isEnabledInMenu = false;
        fmMain->Shares = {OnChange, Plain, Hidden};
        fmMain->HandleNetworkChange();
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Office"});
        QVERIFY(fmMain->Shares[0].IsMounted);
        QVERIFY(fmMain->HasActiveShares);
        const QStringList Written = Log();
        QCOMPARE(Written.mid(0, 3),
                 QStringList({"Network Change detected.", "Network Change: Inspecting mounted shares",
                              "AutoMount On Network Change: \"Office\" (nas)"}));
        // A mounted share's item gets a sub-menu with reveal and unmount.
        QCOMPARE(ShareItems(fmMain).value(0), "Office>Reveal in File Manager,Unmount Share");

        // Again with the share mounted: it is not mounted a second time.
        fmMain->dbMenu_ClearLogClick();
        fmMain->HandleNetworkChange();
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Office"});
        QVERIFY(Log().filter("AutoMount On Network Change").isEmpty());
        QVERIFY(fmMain->Shares[0].IsMounted);

        // A change that finds no network says and does nothing of its own.
        fmMain->dbMenu_ClearLogClick();
        // With the network gone, the change handling logs only the offline line and mounts nothing
        // further.
        NetworkUp = false;
        fmMain->HandleNetworkChange();
        QCOMPARE(Log(), QStringList({"Network check: Network went offline"}));
        QCOMPARE(Service.URLs.size(), 1);
    }

    // A change reported while one is handled is handled once more afterwards, not lost.
    void networkChangeDuringChangeRunsAgain() {
        // The hook reports a second change while the first one's network check is running. The
        // handler must run once more after the first finishes, and both flags must end cleared.
        OnNetworkCheck = [] { fmMain->HandleNetworkChange(); };
        fmMain->HandleNetworkChange();
        QCOMPARE(CountOf(Log(), "Network Change detected."), 2);
        QVERIFY(!fmMain->NetworkChangeBusy);
        QVERIFY(!fmMain->NetworkChangePending);
        fmMain->dbMenu_ClearLogClick();
        // A plain change afterwards runs once, which shows no pending flag was left behind.
        fmMain->HandleNetworkChange();
        QCOMPARE(CountOf(Log(), "Network Change detected."), 1);
    }

    // The offline tick unmounts only after two seconds, with quick unmount on and something mounted.
    void offlineTickUnmountsOnlyWhenDue_data() {
        // Rows vary one condition at a time from the "due" row. 3000 ms offline is past the two
        // seconds, 1000 ms is not.
        QTest::addColumn<int>("OfflineMs");
        QTest::addColumn<bool>("QuickUnmount");
        QTest::addColumn<bool>("Mounted");
        QTest::addColumn<bool>("Unmounts");
        QTest::newRow("due") << 3000 << true << true << true;
        QTest::newRow("too soon") << 1000 << true << true << false;
        QTest::newRow("quick unmount off") << 3000 << false << true << false;
        QTest::newRow("nothing mounted") << 3000 << true << false << false;
    }
    // With an entry in Service.Table, RefreshMountStates marks Files mounted. Without one it stays
    // unmounted.
    void offlineTickUnmountsOnlyWhenDue() {
        QFETCH(int, OfflineMs);
        QFETCH(bool, QuickUnmount);
        QFETCH(bool, Mounted);
        QFETCH(bool, Unmounts);
        TNetworkShare Files = NewShare("Files", stSMB);
        Files.AutoMountOnAppear = true;
        fmMain->Shares = {Files};
        if (Mounted)
            Service.Table = {MountOf(Files)};
        fmMain->RefreshMountStates();
        fmMain->UpdateTrayMenu();
        NetworkUp = false;
        fmMain->CheckNetworkStatus(false);
        // Moves the start of the offline period back by OfflineMs, so the tick sees that much time
        // gone without waiting.
        fmMain->OfflineSince = QDateTime::currentDateTime().addMSecs(-OfflineMs);
        fmMain->QuickUnmount = QuickUnmount;
        Tick();
        QCOMPARE(Log().contains("Network Disappeared - Quick unmount started."), Unmounts);
        // The offline tick sends the helper nothing, whether it unmounts or not.
        QCOMPARE(NewRequests(), QList<QByteArray>());
    }

    // The unmount events are not heard while the network is gone: the quick unmount itself tells
    // the user what went, and only what went.
    void quickUnmountTellsWhatWent() {
        // Idle is never mounted, and Shell counts as mounted only through its running session.
        // Files, Music and Stuck get real mounts, so the unmount actually happens.
        TNetworkShare Files = NewShare("Files", stSMB);
        TNetworkShare Music = NewShare("Music", stSMB);
        TNetworkShare Stuck = NewShare("Stuck", stSMB);
        TNetworkShare Shell = NewShare("Shell", stSSH, "host");
        fmMain->Shares = {Shell, Files, NewShare("Idle", stSMB), Music, Stuck};
        // Real mounts in the test's own mount namespace, listed as the shares' while they are there.
        for (const TNetworkShare& Share : {Files, Music, Stuck}) {
            TMountEntry Entry = MountOf(Share);
            Entry.MountPoint = Dir.filePath("quick-" + Share.MenuName);
            QVERIFY(QDir().mkpath(Entry.MountPoint));
            QVERIFY(TestSupport::MountMemoryFileSystem(Entry.MountPoint));
            Service.Table << Entry;
        }
        // Runs even when a check returns early. It puts back the plain table source and detaches
        // whatever memory mounts are left, including Stuck's.
        const auto Cleanup = qScopeGuard([this] {
            SetMountTableSource([this] { return Service.Table; });
            for (const TMountEntry& Entry : std::as_const(Service.Table))
                ::umount2(QFile::encodeName(Entry.MountPoint).constData(), MNT_DETACH);
        });
        // Lists a share only while its mount point is in this process's mountinfo, so an unmount
        // done by the application takes it out of the table. The spaces around the path keep one
        // mount point from matching another that starts with the same text.
        SetMountTableSource([this] {
            const QByteArray Mounted = TestSupport::ReadFile("/proc/self/mountinfo");
            TMountTable Table;
            for (const TMountEntry& Entry : std::as_const(Service.Table))
                if (Mounted.contains(QByteArray(" " + QFile::encodeName(Entry.MountPoint) + " ")))
                    Table << Entry;
            return Table;
        });
        // A file open on it keeps the last one busy.
        QFile Open(Service.Table[2].MountPoint + "/open.txt");
        QVERIFY(Open.open(QIODevice::WriteOnly));
        // The running session makes Shell, the first share, count as mounted.
        RunningSessions = {"Shell"};
        fmMain->RefreshMountStates();
        fmMain->UpdateTrayMenu();
        QVERIFY(fmMain->Shares[0].IsMounted);
        NetworkUp = false;
        fmMain->CheckNetworkStatus(false);
        fmMain->OfflineSince = QDateTime::currentDateTime().addMSecs(-3000);
        fmMain->QuickUnmount = true;
        fmMain->dbMenu_ClearLogClick();
        Notifications.Delivered.clear();
        // The session ends when it is closed.
        RunningSessions.clear();
        fmMain->QuickUnmountAll();
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QVERIFY(fmMain->Shares[4].IsMounted);
        // The failure for Stuck comes first. The summary then names, in list order, only what
        // went: Idle was never mounted and Stuck stayed.
        QCOMPARE(Notifications.Delivered,
                 QStringList({"Unmounting failed|Unmounting \"Stuck\" seems to have failed.",
                              "Network Disappeared|Unmounted: \"Shell\", \"Files\", \"Music\""}));
    }

    // What the helper reports of SSH sessions: one log line and one notification per change.
    void sshStatusFollowsTheHelper() {
        // Two shares share the server "host". "Upper" is on "HOST", which the report's "host" does
        // not match, as its still-unmounted state at the end shows.
        fmMain->Shares = {NewShare("Shell", stSSH, "host"), NewShare("Other shell", stSSH, "host"),
                          NewShare("Upper", stSSH, "HOST")};
        fmMain->UpdateTrayMenu();
        RunningSessions = {"Shell", "Other shell", "Upper"};
        Answers.SetListStatus("COUNT=1\nURL0=host\nSTATUS0=SSHACTIVE\n");
        Tick();
        // Only LISTSTATUS is sent, since the helper's answer holds a list.
        QCOMPARE(NewRequests(), QList<QByteArray>{"LISTSTATUS"});
        // Although all three sessions run, one tick changes only the first share of the reported
        // server.
        QVERIFY(fmMain->Shares[0].IsMounted);
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QVERIFY(!fmMain->Shares[2].IsMounted);
        const QString Established = "SSH Connection to host (user:me) has been Established.";
        QCOMPARE(Log().filter("SSH Event"), QStringList{"SSH Event - " + Established});
        QVERIFY(Log().contains("Status Timer - Change detected."));
        QCOMPARE(Notifications.Delivered, QStringList{"SSH Connection Established.|" + Established});
        QCOMPARE(ShareItems(fmMain).value(0), "Shell>Close SSH Session");

        // The next share of that server whose state differs is the next tick's; then none is left.
        Tick();
        QVERIFY(fmMain->Shares[1].IsMounted);
        QCOMPARE(Log().filter("SSH Event"), QStringList{"SSH Event - " + Established});
        Tick();
        QVERIFY(Log().filter("SSH Event").isEmpty());
        QVERIFY(!Log().contains("Status Timer - Change detected."));
        QCOMPARE(Notifications.Delivered, QStringList());
        QVERIFY(!fmMain->Shares[2].IsMounted);

        // The session process ends and the report says inactive, so the share becomes unmounted
        // and the end is told once.
        RunningSessions.remove("Shell");
        Answers.SetListStatus("COUNT=1\nURL0=host\nSTATUS0=SSHINACTIVE\n");
        Tick();
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(
            Notifications.Delivered,
            QStringList{"SSH Connection Terminated.|SSH Connection to host (user:me) has been Terminated."});
        QCOMPARE(ShareItems(fmMain).value(0), "Shell");
    }

    // The helper's report is a pass old and may count the terminal window that outlives the
    // session: a session is open exactly while its own process runs, and only such a change is
    // told.
    void sshStatusIsTheSessionsOwn_data() {
        // Status is the helper's report, Running whether the session process runs, Marked the
        // share's state before the tick, and Enabled whether it is in the menu. The share ends
        // mounted exactly when Running and Enabled are both true.
        QTest::addColumn<QByteArray>("Status");
        QTest::addColumn<bool>("Running");
        QTest::addColumn<bool>("Marked");
        QTest::addColumn<bool>("Enabled");
        QTest::addColumn<QString>("Told");
        const QString Terminated =
            "SSH Connection Terminated.|SSH Connection to host (user:me) has been Terminated.";
        QTest::newRow("report older than the session just opened")
            << QByteArray("SSHINACTIVE") << true << true << true << QString();
        QTest::newRow("report older than the session just closed")
            << QByteArray("SSHACTIVE") << false << false << true << QString();
        QTest::newRow("session ended, its window still open")
            << QByteArray("SSHACTIVE") << false << true << true << Terminated;
        QTest::newRow("session of a hidden share")
            << QByteArray("SSHACTIVE") << true << false << false << QString();
    }
    void sshStatusIsTheSessionsOwn() {
        QFETCH(QByteArray, Status);
        QFETCH(bool, Running);
        QFETCH(bool, Marked);
        QFETCH(bool, Enabled);
        QFETCH(QString, Told);
        TNetworkShare Shell = NewShare("Shell", stSSH, "host");
        Shell.isEnabledInMenu = Enabled;
        Shell.IsMounted = Marked;
        // Polled, on another server, is an SSH entry the report does not mention.
        fmMain->Shares = {Shell, NewShare("Polled", stSSH, "other")};
        if (Running)
            RunningSessions = {"Shell"};
        Answers.SetListStatus("COUNT=1\nURL0=host\nSTATUS0=" + Status + "\n");
        Tick();
        QCOMPARE(fmMain->Shares[0].IsMounted, Running && Enabled);
        QCOMPARE(Notifications.Delivered, Told.isEmpty() ? QStringList() : QStringList{Told});
        QCOMPARE(Log().filter("SSH Event").size(), Told.isEmpty() ? 0 : 1);
        // A second tick with the same report tells nothing, so each change is told once.
        Tick();
        QCOMPARE(Notifications.Delivered, QStringList());
    }

    // A reply that breaks off or does not read as the layout ends the parse; what was read stays.
    void malformedReplies_data() {
        // "count beyond the lines" keeps the first pair and stops at the missing STATUS1. "numbers
        // swapped" stops at its first line, because URL0 is expected there, so nothing is kept. A
        // zero or non-numeric count reads no pairs.
        QTest::addColumn<QByteArray>("Reply");
        QTest::addColumn<QList<bool>>("Mounted");
        QTest::newRow("both") << QByteArray("COUNT=2\nURL0=a\nSTATUS0=SSHACTIVE\nURL1=b\nSTATUS1=SSHACTIVE\n")
                              << QList<bool>{true, true};
        QTest::newRow("CR LF")
            << QByteArray("COUNT=2\r\nURL0=a\r\nSTATUS0=SSHACTIVE\r\nURL1=b\r\nSTATUS1=SSHACTIVE\r\n")
            << QList<bool>{true, true};
        QTest::newRow("count beyond the lines")
            << QByteArray("COUNT=3\nURL0=a\nSTATUS0=SSHACTIVE\nURL1=b\n") << QList<bool>{true, false};
        QTest::newRow("count not a number")
            << QByteArray("COUNT=x\nURL0=a\nSTATUS0=SSHACTIVE\n") << QList<bool>{false, false};
        QTest::newRow("count zero") << QByteArray("COUNT=0\nURL0=a\nSTATUS0=SSHACTIVE\n")
                                    << QList<bool>{false, false};
        QTest::newRow("numbers swapped")
            << QByteArray("COUNT=2\nURL1=a\nSTATUS1=SSHACTIVE\nURL0=b\nSTATUS0=SSHACTIVE\n")
            << QList<bool>{false, false};
        QTest::newRow("no answer") << QByteArray() << QList<bool>{false, false};
    }
    void malformedReplies() {
        QFETCH(QByteArray, Reply);
        QFETCH(QList<bool>, Mounted);
        fmMain->Shares = {NewShare("A", stSSH, "a"), NewShare("B", stSSH, "b")};
        RunningSessions = {"A", "B"};
        Answers.SetListStatus(Reply);
        Tick();
        QCOMPARE((QList<bool>{fmMain->Shares[0].IsMounted, fmMain->Shares[1].IsMounted}), Mounted);
        // The busy flag is released even when the parse stops early, so the next tick is not
        // blocked.
        QVERIFY(!fmMain->StatusTimerBusy);
    }

    // A helper that holds no list gets one and is asked again; still none ends the tick, and the
    // next tick asks once more.
    void emptyListIsUploadedOncePerTick() {
        // With the default "EMPTY LIST" answer, one tick sends exactly four requests: ask, clear,
        // upload, ask again.
        fmMain->Shares = {NewShare("Shell", stSSH, "host")};
        Tick();
        const QList<QByteArray> Requests = NewRequests();
        QCOMPARE(Requests.size(), 4);
        QCOMPARE(Requests[0], "LISTSTATUS");
        QCOMPARE(Requests[1], "CLEARLIST");
        // The upload lists each watched server with its number, and for SSH its user name.
        QVERIFY(Requests[2].startsWith("NEWLIST\nCOUNT=1\nURL0=host\nSSHUSERNAME0=me\n"));
        QCOMPARE(Requests[3], "LISTSTATUS");
        QVERIFY(!fmMain->StatusTimerBusy);
        // The answer still holds no list, yet the next tick starts by asking again instead of
        // uploading before it asks.
        Tick();
        QCOMPARE(NewRequests().value(0), "LISTSTATUS");
    }

    // The shares the helper is to watch and the shares that make the timer poll are the same: a
    // list that has nothing to send is not asked for, and so not uploaded again on every tick.
    void pollingNeedMatchesTheWatchList_data() {
        // Polling decides only for SSH shares. A share mounted on appear is needed whatever
        // Polling says, unless it is stopped or out of the menu. An address or user with a line
        // break would split the NEWLIST text's lines, and such a share is expected to be left out.
        QTest::addColumn<TNetworkShare>("Share");
        QTest::addColumn<bool>("Polling");
        QTest::addColumn<bool>("Needed");
        TNetworkShare Ssh = NewShare("Shell", stSSH);
        TNetworkShare DisabledSsh = Ssh;
        DisabledSsh.isEnabledInMenu = false;
        TNetworkShare OnAppear = NewShare("Files", stSMB);
        OnAppear.AutoMountOnAppear = true;
        TNetworkShare Stopped = OnAppear;
        Stopped.AutoMountOnAppearStop = true;
        TNetworkShare Disabled = OnAppear;
        Disabled.isEnabledInMenu = false;
        TNetworkShare BrokenAddress = OnAppear;
        BrokenAddress.URL = "nas\nCOUNT=9";
        TNetworkShare BrokenSshUser = Ssh;
        BrokenSshUser.Username = "me\rroot";
        QTest::newRow("ssh") << Ssh << true << true;
        QTest::newRow("ssh, polling off") << Ssh << false << false;
        QTest::newRow("ssh, not in the menu") << DisabledSsh << true << false;
        QTest::newRow("on appear") << OnAppear << false << true;
        QTest::newRow("on appear, stopped") << Stopped << true << false;
        QTest::newRow("on appear, not in the menu") << Disabled << true << false;
        QTest::newRow("address with a line break") << BrokenAddress << true << false;
        QTest::newRow("ssh user with a line break") << BrokenSshUser << true << false;
    }
    // The upload always starts with CLEARLIST. A NEWLIST follows only when there is a share to
    // watch, hence one or two requests.
    void pollingNeedMatchesTheWatchList() {
        QFETCH(TNetworkShare, Share);
        QFETCH(bool, Polling);
        QFETCH(bool, Needed);
        fmMain->Shares = {Share};
        fmMain->UseSSHStatusPolling = Polling;
        QCOMPARE(fmMain->NeedsStatusPolling(), Needed);
        fmMain->UpdateHelperChecklist();
        const QList<QByteArray> Upload = NewRequests();
        QCOMPARE(Upload.size(), Needed ? 2 : 1);
        QCOMPARE(Upload.first(), "CLEARLIST");
        // A tick asks the helper only when there is a list to ask about.
        Tick();
        QCOMPARE(!NewRequests().isEmpty(), Needed);
    }

    // The only share is out of the menu, so nothing is watched. The tick must send nothing, log
    // nothing and leave the polling label's colours and visibility alone.
    void tickWithoutWatchListDoesNothing() {
        TNetworkShare Ssh = NewShare("Shell", stSSH);
        Ssh.isEnabledInMenu = false;
        fmMain->Shares = {Ssh};
        auto* Polling = fmMain->findChild<QLabel*>("lblAdvOptions_Polling");
        const QPalette Before = Polling->palette();
        const bool Hidden = Polling->isHidden();
        Tick();
        QCOMPARE(NewRequests(), QList<QByteArray>());
        QCOMPARE(Log().join(QString()), QString());
        QCOMPARE(Polling->palette(), Before);
        QCOMPARE(Polling->isHidden(), Hidden);
    }

    // A server reported online is mounted, without telling the user; an attempt that fails counts,
    // and past the limit the share stops and the helper is told to look at all servers again.
    void mountOnAppearUpToTheLimit() {
        // Music is not mounted on appear and so must never be tried. Every mount of Files is
        // refused, so each tick spends one attempt and logs its number.
        TNetworkShare Files = NewShare("Files", stSMB);
        Files.AutoMountOnAppear = true;
        fmMain->Shares = {NewShare("Music", stSMB), Files};
        fmMain->MountOnAppear_Attempts = 2;
        Service.Status = NetFSStatus::ConnectionRefused;
        Answers.SetListStatus("COUNT=1\nURL0=nas\nSTATUS0=ONLINE\n");
        for (int Attempt = 1; Attempt <= 2; ++Attempt) {
            Tick();
            QCOMPARE(Log().value(0),
                     QStringLiteral("Server Appeared - AutoMount On Appear attempt (%1)").arg(Attempt));
            QCOMPARE(fmMain->Shares[1].AutoMountOnAppearAttempts, Attempt);
            QCOMPARE(Service.URLs.size(), Attempt);
            QCOMPARE(Notifications.Delivered, QStringList());
            QVERIFY(fmMain->ShowNotifications);
        }
        // The third tick is past the limit of two: it stops the share without a third mount and
        // sends FORCEUPDATEALL after the usual LISTSTATUS.
        Tick();
        QCOMPARE(Log().mid(0, 2),
                 QStringList({"Attempt AutoMountOnAppear: Too many failed attempts (>2)",
                              " --> Disabling AutoMount On Appear for this server (Files)."}));
        QVERIFY(fmMain->Shares[1].AutoMountOnAppearStop);
        QCOMPARE(NewRequests(), QList<QByteArray>({"LISTSTATUS", "FORCEUPDATEALL"}));
        QCOMPARE(Service.URLs.size(), 2);
        // Nothing is left to watch: the next tick asks nothing.
        Tick();
        QCOMPARE(NewRequests(), QList<QByteArray>());

        // Waking up gives the share its attempts back, and the helper its server.
        fmMain->HandleDidWake();
        QVERIFY(Log().contains("Re-enabling AutoMount On Appear for \"Files\""));
        QVERIFY(!fmMain->Shares[1].AutoMountOnAppearStop);
        QCOMPARE(fmMain->Shares[1].AutoMountOnAppearAttempts, 0);
        const QList<QByteArray> Upload = NewRequests();
        QCOMPARE(Upload.value(0), "CLEARLIST");
        QVERIFY(Upload.value(1).startsWith("NEWLIST\nCOUNT=1\nURL0=nas\n"));
        // Now the mount succeeds. The attempts go back to zero, nothing is told, and notifications
        // are still switched on.
        Service.Status = 0;
        Tick();
        QVERIFY(fmMain->Shares[1].IsMounted);
        QCOMPARE(fmMain->Shares[1].AutoMountOnAppearAttempts, 0);
        QCOMPARE(Notifications.Delivered, QStringList());
        QVERIFY(fmMain->ShowNotifications);
        QCOMPARE(ShareItems(fmMain).value(1), "Files>Reveal in File Manager,Unmount Share");
    }

    void sleepCountsMountedShares_data() {
        QTest::addColumn<int>("Mounted");
        QTest::addColumn<QString>("Line");
        QTest::newRow("none") << 0 << "No Active Shares found.";
        QTest::newRow("one") << 1 << "Counted 1 Active Share.";
        QTest::newRow("three") << 3 << "Counted 3 Active Shares.";
    }
    // Four shares, the first of them out of the menu. The remembered list must hold exactly the
    // mounted ones, whichever they are, and SleepTime must be about now.
    void sleepCountsMountedShares() {
        QFETCH(int, Mounted);
        QFETCH(QString, Line);
        fmMain->RemountOnWakeup = true;
        for (int I = 0; I < 4; ++I) {
            TNetworkShare Share = NewShare(QString::number(I), stSMB);
            Share.IsMounted = I < Mounted;
            // A share out of the menu counts too.
            Share.isEnabledInMenu = I != 0;
            fmMain->Shares << Share;
        }
        fmMain->HandleWillSleep();
        QCOMPARE(Log(), QStringList({"Your computer is going into Sleep or Standby Mode.", Line}));
        QCOMPARE(fmMain->ActiveBeforeSleep.size(), Mounted);
        QVERIFY(qAbs(fmMain->SleepTime.secsTo(QDateTime::currentDateTime())) < 60);
    }

    // Without remount on wake only the first line is logged, and an earlier remembered list is
    // kept as it was.
    void sleepWithoutRemountKeepsTheList() {
        fmMain->RemountOnWakeup = false;
        fmMain->ActiveBeforeSleep = {{"{KEPT}", 0}};
        TNetworkShare Share = NewShare("Files", stSMB);
        Share.IsMounted = true;
        fmMain->Shares = {Share};
        fmMain->HandleWillSleep();
        QCOMPARE(Log(), QStringList{"Your computer is going into Sleep or Standby Mode."});
        QCOMPARE(fmMain->ActiveBeforeSleep, (QList<TfmMain::TRememberedShare>{{"{KEPT}", 0}}));
    }

    // After the wake: what is still mounted is left, what went is mounted again, what left the
    // menu meanwhile is skipped; shares are found by identity, also after the list was reordered.
    void wakeRemountsWhatWentDuringSleep() {
        // Sleep remembers all three mounted shares. SleepTime is then set 61 minutes and 5 seconds
        // back, which the wake text shows as "1 hour and 1 minute", the seconds dropped.
        TNetworkShare Kept = NewShare("Kept", stSMB);
        TNetworkShare Lost = NewShare("Lost", stSMB);
        TNetworkShare Dropped = NewShare("Dropped", stSMB);
        fmMain->Shares = {Kept, Lost, Dropped};
        Service.Table = {MountOf(Kept), MountOf(Lost), MountOf(Dropped)};
        fmMain->RefreshMountStates();
        fmMain->RemountOnWakeup = true;
        fmMain->HandleWillSleep();
        fmMain->SleepTime = QDateTime::currentDateTime().addSecs(-(61 * 60 + 5));

        // Only Kept is still mounted. The reorder gives Dropped, Kept, Lost, and Dropped is then
        // taken out of the menu, so it must be skipped although it is remembered.
        Service.Table = {MountOf(Kept)};
        fmMain->Shares = {fmMain->Shares[2], fmMain->Shares[0], fmMain->Shares[1]};
        fmMain->Shares[0].isEnabledInMenu = false;
        fmMain->dbMenu_ClearLogClick();
        fmMain->HandleDidWake();
        const QStringList Written = Log();
        // The wake report starts with an empty line, and each share's block ends with one.
        QCOMPARE(Written.value(0), QString());
        QCOMPARE(Written.value(1),
                 "Your computer woke up from Sleep or Standby Mode after a 1 hour and 1 minute sleep.");
        QCOMPARE(
            Written.mid(2, 7),
            QStringList({"Checking Pre- and Post-Sleep active shares.", "  Active before sleep: Kept (nas).",
                         "  Still active - no re-mount needed.", "", "  Active before sleep: Lost (nas).",
                         "  Currently not active - Trying to re-mount now.", ""}));
        QVERIFY(!Written.join('\n').contains("Dropped (nas)"));
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Lost"});
        // Lost is now at index 2 and was mounted again through the fake service.
        QVERIFY(fmMain->Shares[2].IsMounted);
    }

    void wakeWithoutNetworkOnlyTells() {
        TNetworkShare Files = NewShare("Files", stSMB);
        Files.AutoMountOnAppear = true;
        Files.AutoMountOnAppearStop = true;
        fmMain->Shares = {Files};
        fmMain->RemountOnWakeup = true;
        fmMain->SleepTime = QDateTime::currentDateTime();
        NetworkUp = false;
        fmMain->HandleDidWake();
        // Under a minute: the duration is empty.
        QCOMPARE(Log(), QStringList({"", "Your computer woke up from Sleep or Standby Mode after a  sleep.",
                                     "Network check: Network went offline"}));
        QCOMPARE(Notifications.Delivered, QStringList{"Error - No Network|Your computer is OFFLINE."});
        // Waking without a network does not re-enable the stopped share, and the helper is sent
        // nothing.
        QVERIFY(fmMain->Shares[0].AutoMountOnAppearStop);
        QCOMPARE(NewRequests(), QList<QByteArray>());
    }
};

// Uses QTEST_MAIN rather than the guiless main of the other tests, since these tests build and
// show the application's windows.
QTEST_MAIN(TestEvents)
#include "test_events.moc"
