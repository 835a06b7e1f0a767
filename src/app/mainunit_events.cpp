#include "mainunit.h"

// Network, volume and sleep/wake events. Filled in with the event handling.

bool TfmMain::CheckNetworkStatus(bool Notify) {
    Q_UNUSED(Notify);
    return true;
}

void TfmMain::StartNetworkWatcher() {}

void TfmMain::StopNetworkWatcher() {}

void TfmMain::RegisterMountNotifications(std::function<void(const QString&)> Mounted,
                                         std::function<void(const QString&)> Unmounted) {
    Q_UNUSED(Mounted);
    Q_UNUSED(Unmounted);
}

void TfmMain::UnregisterMountNotifications() {}

void TfmMain::RegisterSleepWakeNotifications(std::function<void()> WillSleep, std::function<void()> DidWake) {
    Q_UNUSED(WillSleep);
    Q_UNUSED(DidWake);
}

void TfmMain::UnregisterSleepWakeNotifications() {}

void TfmMain::HandleVolumeMounted(const QString& Path) {
    Q_UNUSED(Path);
}

void TfmMain::HandleVolumeUnmounted(const QString& Path) {
    Q_UNUSED(Path);
}

void TfmMain::HandleWillSleep() {}

void TfmMain::HandleDidWake() {}

void TfmMain::timerNetworkStatusBlinkTimer() {}
