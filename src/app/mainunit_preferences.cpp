#include "mainunit.h"

// The preference file: finding its folder, loading, saving. Filled in with the preference file.

void TfmMain::FindPreferences() {}

void TfmMain::LoadPreferences() {}

void TfmMain::SavePreferences(bool Terminating) {
    Q_UNUSED(Terminating);
}

void TfmMain::cbCustomPrefsLocationChange(QObject* Sender) {
    Q_UNUSED(Sender);
}

bool TfmMain::IsLoginItem() {
    return false;
}
