#include "mainunit.h"

// Mounting and the mount state, and the appearance. Filled in with the mounting of shares.

void TfmMain::TrayMenu_AutoMountClick(QObject* Sender) {
    Q_UNUSED(Sender);
}

QString TfmMain::RefreshMountStates() {
    return QString();
}

void TfmMain::ShowOnAllSpaces() {}

void TfmMain::MakeTrayIconTemplate() {}

bool TfmMain::IsDarkMode() {
    return false;
}
