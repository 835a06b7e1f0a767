#include "mainunit.h"

#include "mounttools_mountstate.h"
#include "mounttools_routes.h"
#include "mounttools_volumes.h"
#include "networkwatch.h"
#include "scopedflag.h"
#include "systemtools.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <utility>

// Network, volume and sleep/wake events.

namespace {

const QString Quote = QStringLiteral("\"");
const QString NoNetworkCaption = QStringLiteral("NO NETWORK AVAILABLE");

constexpr qint64 MinutesPerWeek = 10080;
constexpr qint64 MinutesPerDay = 1440;
constexpr qint64 MinutesPerHour = 60;

// "1 week" or "3 weeks".
QString Counted(qint64 Number, const char* Unit) {
    return QString::number(Number) + QLatin1Char(' ') + QLatin1String(Unit) +
           (Number == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QList<TfmMain::TRememberedShare> TfmMain::RememberShares(const TNetworkShares& List) {
    QList<TRememberedShare> Result;
    for (int I = 0; I < List.size(); ++I)
        Result.append({List[I].ShareGUID, I});
    return Result;
}

TNetworkShare* TfmMain::RememberedShare(const TRememberedShare& Remembered) {
    if (!Remembered.first.isEmpty())
        return ShareOfGUID(Remembered.first);
    const int Index = Remembered.second;
    if (Index < 0 || Index >= Shares.size() || !Shares[Index].ShareGUID.isEmpty())
        return nullptr;
    return &Shares[Index];
}

void TfmMain::CreateEventComponents() {
    // Blinking must not move the labels beside it.
    QSizePolicy Policy = lblNetworkStatus->sizePolicy();
    Policy.setRetainSizeWhenHidden(true);
    lblNetworkStatus->setSizePolicy(Policy);
    QFont Small = lblNetworkStatus->font();
    Small.setPixelSize(11);
    lblNetworkStatus->setFont(Small);
}

// ---- The network

bool TfmMain::CheckNetworkStatus(bool Notify) {
    if (!IsNetworkActive()) {
        if (!NetworkOffline) {
            AddToLog(QStringLiteral("Network check: Network went offline"), true);
            UnregisterMountNotifications();
        }
        if (Notify)
            ShowNotification(QStringLiteral("Error - No Network"),
                             QStringLiteral("Your computer is OFFLINE."));
        OfflineSince = QDateTime::currentDateTime();
        NetworkOffline = true;
        lblNetworkStatus->setText(NoNetworkCaption);
        SetTextColour(lblNetworkStatus, QPalette::WindowText, QColor(255, 0, 0));
        lblNetworkStatus->repaint();
        if (!timerNetworkStatusBlink->isActive())
            timerNetworkStatusBlink->start();
        return false;
    }
    if (NetworkOffline) {
        AddToLog(QStringLiteral("Network check: Network came online"), true);
        RegisterMountNotifications([this](const QString& Path) { HandleVolumeMounted(Path); },
                                   [this](const QString& Path) { HandleVolumeUnmounted(Path); });
    }
    OfflineSince = QDateTime();
    NetworkOffline = false;
    lblNetworkStatus->setText(QStringLiteral("Network Active"));
    SetTextColour(lblNetworkStatus, QPalette::WindowText,
                  lblIsMounted->palette().color(QPalette::WindowText));
    lblNetworkStatus->setHidden(false);
    lblNetworkStatus->repaint();
    timerNetworkStatusBlink->stop();
    return true;
}

void TfmMain::timerNetworkStatusBlinkTimer() {
    if (NetworkOffline)
        lblNetworkStatus->setHidden(!lblNetworkStatus->isHidden());
}

void TfmMain::StartNetworkWatcher() {
    StopNetworkWatcher();
    NetworkWatcher =
        new TNetworkWatcher(Handler("NetworkChangeCallback", [this] { NetworkChangeCallback(); }), this);
    if (!NetworkWatcher->IsWatching())
        AddToLog(QStringLiteral("Network watcher: network changes cannot be followed (") +
                     NetworkWatcher->ErrorText() + QLatin1Char(')'),
                 true);
}

void TfmMain::StopNetworkWatcher() {
    if (!NetworkWatcher)
        return;
    // The watcher may be the one whose report is being handled further up.
    NetworkWatcher->Stop();
    NetworkWatcher->deleteLater();
    NetworkWatcher = nullptr;
}

void TfmMain::NetworkChangeCallback() {
    HandleNetworkChange();
}

void TfmMain::HandleNetworkChange() {
    // A change reported while one is handled may be the one that matters (the network came back
    // while the loss was handled): it is handled again once the current one is done.
    if (NetworkChangeBusy) {
        NetworkChangePending = true;
        return;
    }
    // Mounts run one at a time: the change is handled once the mount or unmount under way ends.
    if (MountInProgress()) {
        NetworkChangePending = true;
        return;
    }
    const TScopedFlag Busy(NetworkChangeBusy);
    const TMountOperation Operation(*this);
    const TScopedFlag Unattended(UnattendedMounts);
    do {
        NetworkChangePending = false;
        if (!CheckNetworkStatus(false))
            continue;
        AddToLog(QStringLiteral("Network Change detected."), true);
        ::RefreshMountStates(Shares);
        HasActiveShares = AnyShareActive();
        AddToLog(QStringLiteral("Network Change: Inspecting mounted shares"), true);
        for (const TRememberedShare& Remembered : RememberShares(Shares)) {
            TNetworkShare* Share = RememberedShare(Remembered);
            if (!Share || !Share->isEnabledInMenu || !Share->AutoMountOnChange || Share->IsMounted)
                continue;
            AddToLog(QStringLiteral("AutoMount On Network Change: ") + Quote + Share->MenuName + Quote +
                         QStringLiteral(" (") + Share->URL + QLatin1Char(')'),
                     true);
            if ((Share = RememberedShare(Remembered)))
                MountShare(true, *Share);
        }
        if (isVisible() && pcShareOrPreferences->currentWidget() == tsNetworkInfo) {
            AddToLog(QStringLiteral("Network Change: Updating Network Info and WiFi Info"), true);
            // The page's own refresh buttons, in the order network, Wi-Fi, ARP.
            for (QAbstractButton* Button : {btnRefreshNetworkInfo, btnRefreshWifiInfo, btnRefreshARPInfo})
                Button->click();
        }
    } while (NetworkChangePending && !Quitting);
}

void TfmMain::QuickUnmountAll() {
    // A mount under way ends on its own with the network gone; a later tick unmounts then.
    if (!NetworkOffline || MountInProgress())
        return;
    const TMountOperation Operation(*this);
    const TScopedFlag Unattended(UnattendedMounts);
    AddToLog(QStringLiteral("Network Disappeared - Quick unmount started."), true);
    QList<TRememberedShare> Unmounted;
    {
        const TScopedFlag Quiet(UpdatingUI);
        for (const TRememberedShare& Remembered : RememberShares(Shares)) {
            TNetworkShare* Share = RememberedShare(Remembered);
            if (!Share || !Share->IsMounted)
                continue;
            if (Share->ShareType == stSSH)
                CloseSSHSession(*Share);
            else if (!Share->MountPoint.isEmpty())
                UnmountShare(*Share);
            if ((Share = RememberedShare(Remembered))) {
                AddToLog(QStringLiteral("Network disappeared, unmounting: ") + Quote + Share->MenuName +
                             Quote + QStringLiteral(" (") + Share->URL + QLatin1Char(')'),
                         true);
                Unmounted << Remembered;
            }
        }
    }
    // The volume observers are off while the network is gone, so no unmount event will bring the
    // menu and the tree up to date: they are brought up to date here.
    ::RefreshMountStates(Shares);
    UpdateTrayMenu();
    RebuildShareTree(QString());
    // Nor will an unmount event tell the user what went; one that stayed was told already.
    QStringList Names;
    for (const TRememberedShare& Remembered : std::as_const(Unmounted))
        if (const TNetworkShare* Share = RememberedShare(Remembered); Share && !Share->IsMounted)
            Names << Quote + Share->MenuName + Quote;
    if (!Names.isEmpty())
        ShowNotification(QStringLiteral("Network Disappeared"),
                         QStringLiteral("Unmounted: ") + Names.join(QStringLiteral(", ")));
}

// ---- Volumes

void TfmMain::RegisterMountNotifications(std::function<void(const QString&)> Mounted,
                                         std::function<void(const QString&)> Unmounted) {
    auto Guard = [this](const char* Where, std::function<void(const QString&)> Body) {
        return [this, Where, Body = std::move(Body)](const QString& Path) {
            if (Quitting)
                return;
            Guarded(Where, [&Body, &Path] {
                if (Body)
                    Body(Path);
            });
        };
    };
    ::RegisterMountNotifications(Guard("HandleVolumeMounted", std::move(Mounted)),
                                 Guard("HandleVolumeUnmounted", std::move(Unmounted)));
}

void TfmMain::UnregisterMountNotifications() {
    ::UnregisterMountNotifications();
}

bool TfmMain::IsNotifiableVolume(const QString& Path) const {
    return !FilterNotifications || !IsSystemVolume(Path);
}

void TfmMain::HandleVolumeMounted(const QString& Path) {
    if (HoldVolumeEvent(true, Path))
        return;
    ReportVolumeEvent(QStringLiteral("Mount event - Volume Mounted ") + Path + QLatin1Char('\n'),
                      QStringLiteral("Mount Event"), QStringLiteral("Mounted Volume: ") + Path, Path);
}

void TfmMain::ReportVolumeEvent(const QString& LogLine, const QString& Subtitle, const QString& Text,
                                const QString& Path) {
    AddToLog(QString(), false);
    AddToLog(LogLine, true);
    if (IsNotifiableVolume(Path))
        ShowNotification(Subtitle, Text);
    ::RefreshMountStates(Shares);
    UpdateTrayMenu();
    if (TNetworkShare* Share = SelectedShare())
        ShowShareDetails(*Share);
}

void TfmMain::HandleVolumeUnmounted(const QString& Path) {
    if (HoldVolumeEvent(false, Path))
        return;
    ReportVolumeEvent(QStringLiteral("Unmount event - Volume Unmounted ") + Quote + Path + Quote +
                          QLatin1Char('\n'),
                      QStringLiteral("Unmount Event"), QStringLiteral("Unmounted Volume: ") + Path, Path);
    UpdateHelperChecklist();
    RemoveMadeMountFolder(Path);
}

void TfmMain::RemoveMadeMountFolder(const QString& Path) {
    // Only an empty folder this program made to mount into goes: any other folder, a mount point
    // of the system or one the user made, stays as it is.
    if (Path.isEmpty() || !IsMadeMountFolder(Path) || !QFileInfo(Path).isDir())
        return;
    AddToLog(QStringLiteral("Unmount event - Cleanup - Trying to remove the Directory ") + Quote + Path +
                 Quote + QLatin1Char('\n'),
             true);
    if (QDir().rmdir(Path))
        ForgetMadeMountFolder(Path);
}

bool TfmMain::HoldVolumeEvent(bool Mounted, const QString& Path) {
    // While a mount or unmount runs, the mount table says what its tool has done so far, not what
    // came of it: a share under way is marked and reported from what its route found, and the
    // volume's own event is told after that.
    if (!MountInProgress())
        return false;
    HeldVolumeEvents.append({Mounted, Path});
    return true;
}

void TfmMain::HandleHeldVolumeEvents() {
    if (MountInProgress() || Quitting)
        return;
    QList<THeldVolumeEvent> Events = std::exchange(HeldVolumeEvents, {});
    // A volume that came and went again during the attempt (a mount tool that mounted, then found
    // the login refused) was never there for the user: only its folder is cleaned up.
    for (qsizetype I = 0; I < Events.size(); ++I) {
        if (!Events[I].Mounted)
            continue;
        for (qsizetype J = I + 1; J < Events.size(); ++J) {
            if (Events[J].Path != Events[I].Path)
                continue;
            if (!Events[J].Mounted) {
                const QString Path = Events[I].Path;
                Events.removeAt(J);
                Events.removeAt(I--);
                RemoveMadeMountFolder(Path);
            }
            break;
        }
    }
    for (const THeldVolumeEvent& Event : std::as_const(Events)) {
        if (Event.Mounted)
            HandleVolumeMounted(Event.Path);
        else
            HandleVolumeUnmounted(Event.Path);
    }
}

// ---- Sleep and wake

void TfmMain::RegisterSleepWakeNotifications(std::function<void()> WillSleep, std::function<void()> DidWake) {
    ::RegisterSleepWakeNotifications(Handler("HandleWillSleep", std::move(WillSleep)),
                                     Handler("HandleDidWake", std::move(DidWake)));
}

void TfmMain::UnregisterSleepWakeNotifications() {
    ::UnregisterSleepWakeNotifications();
}

void TfmMain::HandleWillSleep() {
    AddToLog(QStringLiteral("Your computer is going into Sleep or Standby Mode."), true);
    SleepTime = QDateTime::currentDateTime();
    if (!RemountOnWakeup)
        return;
    ActiveBeforeSleep.clear();
    for (int I = 0; I < Shares.size(); ++I)
        if (Shares[I].IsMounted)
            ActiveBeforeSleep.append({Shares[I].ShareGUID, I});
    const qsizetype Count = ActiveBeforeSleep.size();
    if (Count == 0)
        AddToLog(QStringLiteral("No Active Shares found."), true);
    else
        AddToLog(QStringLiteral("Counted ") + QString::number(Count) + QStringLiteral(" Active Share") +
                     (Count == 1 ? QStringLiteral(".") : QStringLiteral("s.")),
                 true);
}

void TfmMain::HandleDidWake() {
    AddToLog(QString(), false);
    const qint64 Minutes =
        SleepTime.isValid() ? std::abs(SleepTime.secsTo(QDateTime::currentDateTime())) / 60 : 0;
    AddToLog(QStringLiteral("Your computer woke up from Sleep or Standby Mode after a ") +
                 MinutesToText(Minutes) + QStringLiteral(" sleep."),
             true);
    if (!CheckNetworkStatus(true))
        return;

    bool Reenabled = false;
    for (const TRememberedShare& Remembered : RememberShares(Shares)) {
        TNetworkShare* Share = RememberedShare(Remembered);
        if (!Share || !Share->isEnabledInMenu || !Share->AutoMountOnAppear || !Share->AutoMountOnAppearStop)
            continue;
        AddToLog(QStringLiteral("Re-enabling AutoMount On Appear for ") + Quote + Share->MenuName + Quote,
                 true);
        if ((Share = RememberedShare(Remembered))) {
            Share->AutoMountOnAppearStop = false;
            // A share stopped for its failed attempts would be stopped again at once.
            Share->AutoMountOnAppearAttempts = 0;
            Reenabled = true;
        }
    }
    // A share stopped by an unmount was taken off the helper's list then: without a new list its
    // server would never be reported again.
    if (Reenabled)
        UpdateHelperChecklist();

    if (!RemountOnWakeup)
        return;
    AddToLog(QStringLiteral("Checking Pre- and Post-Sleep active shares."), true);
    // Mounts run one at a time: those asked for now wait for one under way.
    const bool Wait = MountInProgress();
    std::optional<TMountOperation> Operation;
    if (!Wait)
        Operation.emplace(*this);
    const TScopedFlag Unattended(UnattendedMounts);
    ::RefreshMountStates(Shares);
    const QList<TRememberedShare> Before = ActiveBeforeSleep;
    for (const TRememberedShare& Remembered : Before) {
        TNetworkShare* Share = RememberedShare(Remembered);
        if (!Share || !Share->isEnabledInMenu)
            continue;
        AddToLog(QStringLiteral("  Active before sleep: ") + Share->MenuName + QStringLiteral(" (") +
                     Share->URL + QStringLiteral(")."),
                 false);
        if (!(Share = RememberedShare(Remembered)))
            continue;
        if (Share->IsMounted) {
            AddToLog(QStringLiteral("  Still active - no re-mount needed.\n"), false);
            continue;
        }
        AddToLog(QStringLiteral("  Currently not active - Trying to re-mount now.\n"), false);
        if (!(Share = RememberedShare(Remembered)))
            continue;
        if (Wait)
            RequestMountOperation({TMountRequest::mrMount, Share->ShareGUID, true});
        else if (!MountStopped())
            MountShare(true, *Share);
    }
}

QString TfmMain::MinutesToText(qint64 Minutes) {
    QStringList Parts;
    qint64 M = Minutes;
    for (const auto& [Size, Unit] : {std::pair{MinutesPerWeek, "week"}, std::pair{MinutesPerDay, "day"},
                                     std::pair{MinutesPerHour, "hour"}}) {
        if (M >= Size) {
            Parts << Counted(M / Size, Unit);
            M %= Size;
        }
    }
    if (M > 0)
        Parts << Counted(M, "minute");
    QString Text = Parts.join(QStringLiteral(", "));
    const qsizetype LastComma = Text.lastIndexOf(QLatin1Char(','));
    if (LastComma >= 0)
        Text.replace(LastComma, 1, QStringLiteral(" and"));
    return Text;
}
