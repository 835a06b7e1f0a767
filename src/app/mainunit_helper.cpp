#include "mainunit.h"

// The conversation with the helper daemon, through the main window's helper client.

bool TfmMain::ConnectHelperTool() {
    return HelperClient.ConnectHelperTool();
}

bool TfmMain::WaitForHelperTool(int Seconds) {
    return HelperClient.WaitForHelperTool(Seconds);
}

bool TfmMain::InstallHelperTool() {
    return HelperClient.InstallHelperTool();
}

QString TfmMain::SendHelperMessage(const QString& Message) {
    return HelperClient.SendHelperMessage(Message);
}

void TfmMain::UpdateHelperChecklist() {
    HelperClient.UpdateHelperChecklist(Shares, UseSSHStatusPolling, NetworkOffline);
}

QString TfmMain::GetHelperVersion() {
    return HelperClient.GetHelperVersion();
}

void TfmMain::dbMenu_HelpertoolListClick() {
    AddToLog(QStringLiteral("Sending fresh list to Helper Tool"), true);
    UpdateHelperChecklist();
}
