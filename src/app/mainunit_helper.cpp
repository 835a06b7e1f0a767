#include "mainunit.h"

#include <QAction>
#include <QMenu>

// The conversation with the helper daemon, through the main window's helper client.

bool TfmMain::ConnectHelperTool() {
    const bool Connected = HelperClient.ConnectHelperTool();
    ShowHelperRefusal();
    return Connected;
}

void TfmMain::StartHelperConnection() {
    if (HelperClient.BeginConnectHelperTool() == THelperClient::csPending) {
        HelperConnection = new THelperStartConnection(HelperClient, this);
        connect(HelperConnection, &THelperStartConnection::Logged, this,
                [this](const QString& Message, bool WithTime) { AddToLog(Message, WithTime); });
        connect(HelperConnection, &THelperStartConnection::Done, this, [this](bool Reached) {
            Guarded("HelperConnectionDone", [this, Reached] { HelperConnectionDone(Reached); });
        });
    }
    ShowHelperRefusal();
}

void TfmMain::HelperConnectionDone(bool Reached) {
    HelperConnection->deleteLater();
    HelperConnection = nullptr;
    HelperClient.FinishConnectHelperTool(Reached);
    ShowHelperRefusal();
    if (std::exchange(HelperChecklistWanted, false))
        UpdateHelperChecklist();
}

void TfmMain::ShowHelperRefusal() {
    const QString Why = HelperClient.HelperRefusal();
    const QString Caption = dbMenu_HelpertoolList->text().section(QStringLiteral(" ("), 0, 0);
    dbMenu_HelpertoolList->setText(Why.isEmpty() ? Caption
                                                 : Caption + QStringLiteral(" (") + Why + QLatin1Char(')'));
    dbMenu_HelpertoolList->setToolTip(Why);
    DebugMenu->setToolTipsVisible(true);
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
    // Sent now, while the helper is still being waited for or installed, the list would reach
    // nobody; it goes out once that has ended.
    if (HelperConnection) {
        HelperChecklistWanted = true;
        return;
    }
    HelperClient.UpdateHelperChecklist(Shares, UseSSHStatusPolling, NetworkOffline);
}

QString TfmMain::GetHelperVersion() {
    return HelperClient.GetHelperVersion();
}

void TfmMain::dbMenu_HelpertoolListClick() {
    AddToLog(QStringLiteral("Sending fresh list to Helper Tool"), true);
    UpdateHelperChecklist();
}
