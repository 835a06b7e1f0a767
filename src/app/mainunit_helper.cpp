#include "mainunit.h"

#include <QAction>
#include <QMenu>

#include <utility>

// The conversation with the helper daemon, through the main window's helper client.

bool TfmMain::ConnectHelperTool() {
    const bool Connected = HelperClient.ConnectHelperTool();
    ShowHelperRefusal();
    return Connected;
}

void TfmMain::StartHelperConnection() {
    HelperConnectionStarted = true;
    if (HelperClient.BeginConnectHelperTool() == THelperClient::csPending) {
        HelperConnection = new THelperStartConnection(HelperClient, this);
        connect(HelperConnection, &THelperStartConnection::Logged, this,
                [this](const QString& Message, bool WithTime) { AddToLog(Message, WithTime); });
        connect(HelperConnection, &THelperStartConnection::Done, this, [this](bool Reached) {
            // Once the application quits, the helper hears nothing more from it.
            if (!Quitting)
                Guarded("HelperConnectionDone", [this, Reached] { HelperConnectionDone(Reached); });
        });
    }
    ShowHelperRefusal();
    if (!HelperConnection && std::exchange(HelperChecklistWanted, false))
        UpdateHelperChecklist();
}

void TfmMain::HelperConnectionDone(bool Reached) {
    HelperConnection->deleteLater();
    HelperConnection = nullptr;
    const bool Connected = HelperClient.FinishConnectHelperTool(Reached);
    ShowHelperRefusal();
    if (!Reached)
        TellHelperMissing();
    if (std::exchange(HelperChecklistWanted, false))
        UpdateHelperChecklist();
    if (Connected)
        emit HelperReached();
}

void TfmMain::TellHelperMissing() {
    // Each start installs a helper that does not answer (the administrator's prompt), so that is
    // the way to get it later.
    const QString Subtitle = QStringLiteral("Helper Tool not installed");
    // Short enough for a notification.
    const QString Text = QStringLiteral(
        "Mounting and unmounting work without it. Off until it runs: the SSH and Server Status Check "
        "(SSH sessions followed, shares mounted when their server appears). To install it, quit and "
        "start Drovana again, and give an administrator's password.");
    AddToLog(Subtitle + QStringLiteral(": ") + Text, true);
    ShowNotification(Subtitle, Text);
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
    // Sent now, before the helper is reached or while it is still being waited for or installed,
    // the list would reach nobody; it goes out once that has ended.
    if (!HelperConnectionStarted || HelperConnection) {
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
