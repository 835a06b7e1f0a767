#include "mainunit.h"

#include <QLabel>

// Share editor and share tree hooks that mounting calls. Filled in with the share editor.

void TfmMain::SelectShare(int Index) {
    Q_UNUSED(Index);
}

void TfmMain::SetOptionLabelState(QLabel* Label, bool IsOn) {
    Q_UNUSED(Label);
    Q_UNUSED(IsOn);
}

void TfmMain::UpdateTreeCaptions() {}
