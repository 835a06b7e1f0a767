#include "mainunit.h"

#include "backgroundwait.h"
#include "helperprotocol.h"
#include "mounttools_mountstate.h"
#include "scopedflag.h"

#include <QTimer>

// Status polling of the helper daemon: SSH sessions followed, and shares mounted when their server
// appears.

namespace {

// Past this long offline, the tick unmounts what is left.
constexpr qint64 OfflineDelayMs = 2000;
// Between the upload that answers "EMPTY LIST" and asking again.
constexpr int ReaskDelayMs = 200;

} // namespace

bool TfmMain::NeedsStatusPolling() const {
    return NeedsHelperWatchList(Shares, UseSSHStatusPolling);
}

void TfmMain::ApplyStatusTimerSettings() {
    const int Interval = SSHStatusFrequency * 1000;
    if (StatusUpdateTimer->interval() != Interval)
        StatusUpdateTimer->setInterval(Interval);
    if (!UseSSHStatusPolling)
        StatusUpdateTimer->stop();
    else if (!StatusUpdateTimer->isActive())
        StatusUpdateTimer->start();
}

void TfmMain::StatusUpdateTimerTimer() {
    if (!NeedsStatusPolling() || StatusTimerBusy)
        return;
    const TScopedFlag Busy(StatusTimerBusy);
    // Shown while the helper is asked, whose wait lets the label be drawn.
    SetOptionLabelState(lblAdvOptions_Polling, UseSSHStatusPolling, true);

    if (NetworkOffline) {
        if (OfflineSince.isValid() && OfflineSince.msecsTo(QDateTime::currentDateTime()) > OfflineDelayMs &&
            HasActiveShares && QuickUnmount)
            QuickUnmountAll();
    } else {
        PollHelperStatus();
    }

    SetOptionLabelState(lblAdvOptions_Polling, UseSSHStatusPolling, false);
}

void TfmMain::PollHelperStatus() {
    QString Reply = SendHelperMessage(QLatin1String(HelperListStatus));
    if (Reply.contains(QLatin1String("EMPTY LIST"))) {
        // The helper holds no list (it was started again, say): it gets one, and is asked again.
        UpdateHelperChecklist();
        PauseFor(ReaskDelayMs);
        Reply = SendHelperMessage(QLatin1String(HelperListStatus));
        if (Reply.contains(QLatin1String("EMPTY LIST")))
            return;
    }

    // A reply that does not read as the layout says ends here; what was done before stays.
    QStringList Lines = SplitMessageLines(Reply);
    if (Lines.size() < 2)
        return;
    bool Ok = false;
    const int Count = WithoutFirst(Lines.takeFirst(), QStringLiteral("COUNT=")).toInt(&Ok);
    if (!Ok || Count <= 0)
        return;
    bool SSHChanged = false;
    for (int I = 0; I < Count; ++I) {
        if (2 * I + 1 >= Lines.size())
            break;
        const QString Number = QString::number(I);
        const QString Address = WithoutFirst(Lines[2 * I], QStringLiteral("URL") + Number + QLatin1Char('='));
        const QString Status = Lines[2 * I + 1];
        const QString Prefix = QStringLiteral("STATUS") + Number + QLatin1Char('=');
        const bool IsSSHStatus =
            Status == Prefix + QLatin1String("SSHACTIVE") || Status == Prefix + QLatin1String("SSHINACTIVE");
        const bool Up =
            Status == Prefix + QLatin1String("SSHACTIVE") || Status == Prefix + QLatin1String("ONLINE");

        // Events run inside a mount: the walk goes by identity, as the list stood when it began.
        for (const TRememberedShare& Remembered : RememberShares(Shares)) {
            TNetworkShare* Share = RememberedShare(Remembered);
            if (!Share || Share->URL != Address)
                continue;
            if (IsSSHStatus ? ApplySSHStatus(*Share) : ApplyServerStatus(*Share, Up)) {
                SSHChanged = SSHChanged || IsSSHStatus;
                break;
            }
        }
    }

    if (!SSHChanged)
        return;
    AddToLog(QStringLiteral("Status Timer - Change detected."), true);
    UpdateTrayMenu();
    if (SelectedShare())
        ShowSelectedShareAgain();
}

bool TfmMain::ApplySSHStatus(TNetworkShare& Share) {
    // A hidden share counts as closed in every refresh; the session being opened or closed right
    // now is told by that step itself.
    if (Share.ShareType != stSSH || !Share.isEnabledInMenu ||
        (MountInProgress() && Share.ShareGUID == ActiveShareGUID))
        return false;
    // The helper's report is a pass old, and its word only says that the server's sessions are to
    // be looked at: a session is open exactly while its own process runs, and only a change of
    // that is told.
    const bool Up = IsSSHSessionRunning(Share);
    if (Share.IsMounted == Up)
        return false;
    Share.IsMounted = Up;
    const QString Outcome = Up ? QStringLiteral("Established.") : QStringLiteral("Terminated.");
    const QString Text = QStringLiteral("SSH Connection to ") + Share.URL + QStringLiteral(" (user:") +
                         Share.Username + QStringLiteral(") has been ") + Outcome;
    AddToLog(QStringLiteral("SSH Event - ") + Text + QLatin1Char('\n'), true);
    ShowNotification(QStringLiteral("SSH Connection ") + Outcome, Text);
    return true;
}

bool TfmMain::ApplyServerStatus(TNetworkShare& Entry, bool Up) {
    if (!Entry.isEnabledInMenu || !Entry.AutoMountOnAppear || Entry.AutoMountOnAppearStop ||
        Entry.IsMounted || !Up)
        return false;
    // Mounts run one at a time; the server is reported again at the next tick, and this one
    // counts no attempt.
    if (MountInProgress())
        return true;
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    ++Share->AutoMountOnAppearAttempts;
    const int Attempt = Share->AutoMountOnAppearAttempts;
    if (Attempt > MountOnAppear_Attempts) {
        // Stopped before anything lets events run, so that no other tick tries again meanwhile.
        Share->AutoMountOnAppearStop = true;
        AddToLog(QStringLiteral("Attempt AutoMountOnAppear: Too many failed attempts (>") +
                     QString::number(MountOnAppear_Attempts) +
                     QStringLiteral(")\n --> Disabling AutoMount On Appear for this server (") +
                     Share->MenuName + QStringLiteral(")."),
                 true);
        // The helper took the server for online once and keeps it so: it is to ping them all again.
        SendHelperMessage(QLatin1String(HelperForceUpdateAll));
        return true;
    }
    AddToLog(QStringLiteral("Server Appeared - AutoMount On Appear attempt (") + QString::number(Attempt) +
                 QLatin1Char(')'),
             true);
    if (!(Share = FindAgain(GUID, Share)))
        return true;
    {
        // An attempt the user did not ask for tells nothing, and shows no dialog. The setting
        // itself stays as it is: a save meanwhile writes what the user chose.
        const TScopedFlag Silent(SilentMounts);
        const TScopedFlag Unattended(UnattendedMounts);
        MountShare(false, *Share);
    }
    if ((Share = FindAgain(GUID, Share)) && Share->IsMounted)
        Share->AutoMountOnAppearAttempts = 0;
    return true;
}
