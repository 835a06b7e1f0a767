#include "mainunit.h"

// The conversation with the helper daemon. Filled in with the helper client.

bool TfmMain::ConnectHelperTool() {
    return false;
}

QString TfmMain::SendHelperMessage(const QString& Message) {
    Q_UNUSED(Message);
    return QString();
}

void TfmMain::UpdateHelperChecklist() {}

QString TfmMain::GetHelperVersion() {
    return QString();
}

void TfmMain::dbMenu_HelpertoolListClick() {}
