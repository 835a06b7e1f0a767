/*
 * Mounts and unmounts shares for the main window, one operation at a time. Menu items and buttons
 * queue a request, and a zero-delay timer runs the first one once no operation is in progress;
 * each run schedules the next. While running, an operation keeps only its share's GUID, and after
 * any step that may let events run it looks the share up again and ends quietly if it has gone.
 * TShareUnderWay and TActiveShare are scoped guards: they count the share as busy and show it in
 * the tray menu as being worked on. MountStopped joins quitting with a stop of MountWaitGroup,
 * which StopMountOperation triggers.
 */
#include "mainunit.h"

#include "backgroundwait.h"
#include "filemanager.h"
#include "mactools.h"
#include "mactools_appearance.h"
#include "mactools_network.h"
#include "mounttools_mountstate.h"
#include "mounttools_netfs.h"
#include "mounttools_routes.h"
#include "mounttools_volumes.h"
#include "netfsmount.h"
#include "scopedflag.h"
#include "servicelog.h"
#include "sharetreenode.h"
#include "systemtools.h"
#include "vrx_ModalSheetDialog.h"
#include "workspaces.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

// Mounting and unmounting shares, the mount state, and the appearance.

namespace {

// Passed to PingHost by PingServer and by the Ping button as the ping count and the timeout.
constexpr int PingCount = 2;
constexpr int PingTimeout = 2;
// How long a server that answered a ping counts as answering.
constexpr qint64 RecentPingAnswerMs = 2000;

// Wraps menu names in log lines and notices.
const QString Quote = QStringLiteral("\"");

// Either mark makes an entry a separator line; MountShare and MountShareWithFallback return at
// once for it, and the Test button queues nothing for it.
bool IsSeparatorEntry(const TNetworkShare& Share) {
    return Share.isSeparatorLine || Share.ShareType == stSeparator;
}

// Handed to OpenSSHTerminal by both MountShare and the auto-mount pass.
QString SSHWelcomeText(const TNetworkShare& Share) {
    return QStringLiteral("Welcome to your SSH session as ") + Share.Username + QStringLiteral(" on ") +
           Share.URL + QLatin1Char('.');
}

// The error text both SSH routes pass to TellMountProblem when the terminal did not open.
QString SSHErrorText(const TNetworkShare& Share) {
    return QStringLiteral("Unable to open a SSH session to server ") + Share.URL +
           QStringLiteral("!\n\nPlease verify your settings, or server.\n");
}

// The other shown shares that are mounted from the same server by the same kind of mount: those
// an unmount of Share may take with it.
QStringList MountedCompanions(const TNetworkShares& Shares, const TNetworkShare& Share) {
    QStringList GUIDs;
    // The address test leaves out Share itself, so Share must be an element of Shares. Shares
    // without a GUID are skipped because UnmountShare could not look them up again afterwards.
    for (const TNetworkShare& Other : Shares)
        if (&Other != &Share && Other.isEnabledInMenu && Other.IsMounted &&
            Other.ShareType == Share.ShareType && Other.URL == Share.URL && !Other.ShareGUID.isEmpty())
            GUIDs << Other.ShareGUID;
    return GUIDs;
}

// Sends the share's Wake-on-LAN packet and waits the share's delay; false when the wait was
// stopped.
bool WakeServer(const TNetworkShare& Share) {
    // WOLDelay is multiplied by 1000 for PauseFor, so a delay of 5 gives PauseFor(5000). A delay
    // of zero or below skips the pause and counts as not stopped.
    SendWakeOnLAN(Share.WOLMac, Share.WOLBroadcast, Share.WOLPort);
    return Share.WOLDelay <= 0 || PauseFor(Share.WOLDelay * 1000);
}

} // namespace

// A share that a mount or unmount uses while it lives.
class TfmMain::TShareUnderWay {
public:
    // The count is per GUID. Nested guards on one share, such as MountShare calling
    // MountShareWithFallback, raise it to 2. A share with an empty GUID is not counted.
    TShareUnderWay(TfmMain& AMain, const QString& AGUID) : Main(AMain), GUID(AGUID) {
        if (!GUID.isEmpty())
            ++Main.SharesUnderWay[GUID];
    }
    ~TShareUnderWay() {
        // The entry is removed when its count reaches zero, so SharesUnderWay holds only shares
        // that some live guard still covers.
        if (!GUID.isEmpty() && --Main.SharesUnderWay[GUID] <= 0)
            Main.SharesUnderWay.remove(GUID);
    }
    // A copy would decrement the same count a second time.
    TShareUnderWay(const TShareUnderWay&) = delete;
    TShareUnderWay& operator=(const TShareUnderWay&) = delete;

private:
    TfmMain& Main;
    QString GUID;
};

// The share a mount or unmount works on, shown as such in the status-bar menu while it lives.
class TfmMain::TActiveShare {
public:
    // The previous active GUID and unmount flag are saved and later restored, so guards can nest.
    // UnderWay is declared before the saved fields, so the share is counted before it is shown as
    // active.
    TActiveShare(TfmMain& AMain, const QString& GUID, bool Unmounting)
        : Main(AMain), UnderWay(AMain, GUID), SavedGUID(AMain.ActiveShareGUID),
          SavedUnmounting(AMain.ActiveShareUnmounting) {
        Main.ActiveShareGUID = GUID;
        Main.ActiveShareUnmounting = Unmounting;
        // The tray menu now shows this share as mounting or unmounting.
        Main.UpdateTrayMenuItems();
    }
    ~TActiveShare() {
        Main.ActiveShareGUID = SavedGUID;
        Main.ActiveShareUnmounting = SavedUnmounting;
        // While quitting, the restored state is not shown again.
        if (!Main.Quitting)
            Main.UpdateTrayMenuItems();
    }
    TActiveShare(const TActiveShare&) = delete;
    TActiveShare& operator=(const TActiveShare&) = delete;

private:
    TfmMain& Main;
    TShareUnderWay UnderWay;
    QString SavedGUID;
    bool SavedUnmounting;
};

void TfmMain::ConnectServices() {
    // The tray and this window keep answering while the outside world is waited for, but only once
    // the application runs (ApplicationStarted): a wait that ran events while the windows are still
    // being made would run them on half-made windows. Until then a wait simply blocks.
    SetLogFunction([this](const QString& Message, bool WithTime) { AddToLog(Message, WithTime); });
    // User notices go through ShowNotification and so obey ShowNotifications and SilentMounts.
    // Script notifications call NotifyUser directly and do not.
    SetUserNoticeFunction(
        [this](const QString& Subtitle, const QString& Text) { ShowNotification(Subtitle, Text); });
    SetScriptNotification([](const QString& Subtitle, const QString& Text) { NotifyUser(Subtitle, Text); });
    // Both lambdas read QApplication's palette each time they are called, so they follow a later
    // palette change.
    TPaletteSource Palette;
    Palette.IsDark = [] { return std::optional<bool>(IsDarkPalette(QApplication::palette())); };
    Palette.Highlight = [] {
        const QColor Highlight = QApplication::palette().color(QPalette::Highlight);
        return std::optional<TColor>(RGBToColor(Highlight.red(), Highlight.green(), Highlight.blue()));
    };
    SetPaletteSource(Palette);
    // A file-manager function set before this call is kept; OpenInFinder is only the default.
    if (!RevealInFileManager)
        RevealInFileManager = OpenInFinder;
    SetDesktopOpenFailureReport([this](const QString& Message) { AddToLog(Message, true); });
}

void TfmMain::DisconnectServices() {
    // The services outlive this window; its log and its event handlers go with it.
    ::UnregisterMountNotifications();
    ::UnregisterSleepWakeNotifications();
    // Empty functions clear the callbacks that would otherwise still point at this window.
    SetLogFunction({});
    SetUserNoticeFunction({});
    SetDesktopOpenFailureReport({});
    SetResponsiveWaits(false);
}

// The pointer is into Shares and holds only until the list changes, which is why callers look
// again after events may have run.
TNetworkShare* TfmMain::ShareOfGUID(const QString& GUID) {
    const int Index = ShareIndexOfGUID(GUID);
    return Index < 0 ? nullptr : &Shares[Index];
}

// A share without a GUID cannot be found again, so the pointer it had is kept as it is.
TNetworkShare* TfmMain::FindAgain(const QString& GUID, TNetworkShare* Last) {
    return GUID.isEmpty() ? Last : ShareOfGUID(GUID);
}

QString TfmMain::RefreshMountStates() {
    return ::RefreshMountStates(Shares);
}

// Any share marked IsMounted counts, including an SSH share whose session MountShare marked open.
bool TfmMain::AnyShareActive() const {
    for (const TNetworkShare& Share : Shares)
        if (Share.IsMounted)
            return true;
    return false;
}

bool TfmMain::PingServer(const QString& Server) {
    // One mount asks whether its server answers up to three times within a few milliseconds: an
    // answer that has just come counts for the next question too. No answer is asked again.
    if (Server == LastAnsweredPing && LastAnsweredPingClock.isValid() &&
        LastAnsweredPingClock.elapsed() < RecentPingAnswerMs)
        return true;
    // Only an answer is remembered; no answer clears the memory, so the next question pings again.
    // For example, a first ping that answers lets the second and third pings of the same mount
    // return true at once, as long as they come within 2000 ms.
    const bool Answered = PingHost(Server, PingCount, PingTimeout);
    LastAnsweredPing = Answered ? Server : QString();
    if (Answered)
        LastAnsweredPingClock.start();
    else
        LastAnsweredPingClock.invalidate();
    return Answered;
}

// A stop only counts while an operation is in progress. Quitting stops every operation, whatever
// it is doing.
bool TfmMain::MountStopped() const {
    return Quitting || (MountInProgress() && IsWaitGroupStopped(MountWaitGroup));
}

void TfmMain::ReportMountStopped(const QString& MenuName) {
    // While quitting, a stop is the application's own doing and is not reported.
    if (Quitting)
        return;
    AddToLog(QStringLiteral("Mounting ") + Quote + MenuName + Quote + QStringLiteral(" was stopped."), true);
    ShowNotification(QStringLiteral("Mounting stopped"), QStringLiteral("Mounting ") + Quote + MenuName +
                                                             Quote + QStringLiteral(" was stopped."));
}

void TfmMain::TellMountProblem(const QString& Title, const QString& Text) {
    if (!UnattendedMounts) {
        // The message is shown as a sheet over this window while a user is there.
        ShowSheetMessage(Title, Text, mtError, this);
        return;
    }
    // Nobody asked for this attempt and nobody may be there: a dialog would stay up and hold
    // everything behind it.
    AddToLog(Title + QStringLiteral(": ") + Text.simplified(), true);
    ShowNotification(Title, Text.simplified());
}

// Manual marks a mount the user asked for, which switches AutoMountOnAppear back on below. An
// offline network, a separator or credentials that cannot be read end the call before anything is
// held.
void TfmMain::MountShare(bool Manual, TNetworkShare& Entry) {
    if (NetworkOffline || IsSeparatorEntry(Entry) || !CheckCredentialsReadable(Entry))
        return;
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    // After anything that may let events run, the entry is looked up again.
    const auto Again = [&] { return Share = FindAgain(GUID, Share); };
    // Both guards live until return, so every early return below releases them.
    const TMountOperation Operation(*this);
    const TActiveShare Active(*this, GUID, false);
    // When Again finds no share, the entry has left the list; the mount ends with no notice.
    if (!Again())
        return;
    // The name is copied so that the stop report can still name the share after its entry has
    // gone.
    const QString Name = Share->MenuName;

    // WakeServer returns false only when its wait was stopped.
    if (Share->WakeOnLAN && !WakeServer(*Share))
        return ReportMountStopped(Name);
    if (!Again())
        return;

    // Either the share's own setting or the global one makes a ping come first.
    if (Share->PingFirst || SuccessFullPingRequired) {
        const bool Answered = PingServer(Share->URL);
        if (MountStopped())
            return ReportMountStopped(Name);
        if (!Again())
            return;
        // No answer here ends the mount before MountShareWithFallback runs, so a fallback server
        // is not tried on this path.
        if (!Answered) {
            ShowNotification(QStringLiteral("Mounting failed"),
                             QStringLiteral("Server ") + Share->MenuName + QStringLiteral(" (") + Share->URL +
                                 QStringLiteral(") appears to be OFFLINE."));
            AddToLog(QStringLiteral("  Required server PING first failed - Server may be OFFLINE"), false);
            return;
        }
    }

    // Why the route failed, when it says: added to the failure notice.
    QString Reason;
    switch (Share->ShareType) {
    case stSSH: {
        const bool Opened = OpenSSHTerminal(SSHWelcomeText(*Share), *Share);
        // A stop or a vanished share breaks to the common end, which refreshes the states and
        // reports the stop.
        if (MountStopped() || !Again())
            break;
        if (Opened) {
            // The session has no mount point, so it is marked open by hand.
            Share->IsMounted = true;
            UpdateTrayMenu();
            if (!Again())
                return;
            const QString Message = QStringLiteral("SSH Connection to ") + Share->URL +
                                    QStringLiteral(" (user:") + Share->Username +
                                    QStringLiteral(") has been Established.");
            AddToLog(QStringLiteral("SSH Event - ") + Message + QLatin1Char('\n'), true);
            ShowNotification(QStringLiteral("SSH Connection Established."), Message);
        } else {
            TellMountProblem(QStringLiteral("SSH Error (") + Share->MenuName + QLatin1Char(')'),
                             SSHErrorText(*Share));
        }
        break;
    }
    case stSSHFS: {
        // The executable is checked first so that a missing FUSE or SSHFS install gives its own
        // message. MountWithSSHFS fills Reason when it knows why it failed.
        const QString Tool = SSHFSExecutablePath();
        if (QFile::exists(Tool)) {
            MountWithSSHFS(Shares, *Share, &Reason);
        } else {
            TellMountProblem(QStringLiteral("SSHFS executable not found"),
                             QStringLiteral("Unable to mount this SSHFS share.\n"
                                            "It appears FUSE and/or SSHFS are not installed.\n"
                                            "(looking for ") +
                                 Quote + Tool + Quote + QLatin1Char(')'));
        }
        break;
    }
    case stUndefined:
        TellMountProblem(
            QStringLiteral("Undefined Mount Type"),
            QStringLiteral("The selected Share does not have a proper mount type defined (Undefined)."));
        break;
    default:
        // A custom mount point without the default volumes folder is mounted from the command
        // line. The mount works on a copy, and the mount point and path are written back only when
        // the share is still in the list after the mount.
        if (!Share->UseVolumes && Share->CustomIsMountPoint) {
            TNetworkShare Copy = *Share;
            MountWithCommandLine(Shares, Copy, &Reason);
            if (Again()) {
                Share->MountPoint = Copy.MountPoint;
                Share->CustomMountPath = Copy.CustomMountPath;
            }
        } else {
            // Other types go through MountShareWithFallback, which does its own ping, logging and
            // notices; Reason stays empty on this path.
            MountShareWithFallback(*Share, false);
        }
        break;
    }

    // Even after a stop, the states are refreshed and the menu and tree rebuilt, so they show what
    // really got mounted; only then is the stop reported.
    const bool Stopped = MountStopped();
    if (Quitting)
        return;
    ::RefreshMountStates(Shares);
    UpdateTrayMenu();
    RebuildShareTree(QString());
    if (Stopped)
        return ReportMountStopped(Name);
    if (!Again())
        return;

    // Only a file-system share that really ended up mounted, at a known point, is opened in the
    // file manager.
    if (Share->ShareType != stSSH && Share->ShareType != stUndefined && Share->RevealOnMount &&
        Share->IsMounted && !Share->MountPoint.isEmpty() && RevealInFileManager)
        RevealInFileManager(Share->MountPoint, RevealInFinderShowContent);

    // UnmountShare sets AutoMountOnAppearStop; a mount the user asked for clears it again so the
    // share mounts on appearing once more.
    if (Manual && Share->AutoMountOnAppear && Share->AutoMountOnAppearStop) {
        AddToLog(QStringLiteral("Enabling AutoMount On Appear for ") + Quote + Share->MenuName + Quote +
                     QStringLiteral(" again after manual mount."),
                 true);
        if (!Again())
            return;
        Share->AutoMountOnAppearStop = false;
        SetOptionLabelState(findChild<QLabel*>(QStringLiteral("lblAdvOptions_OnAppear")),
                            Share->AutoMountOnAppear);
        if (!Again())
            return;
    }

    // A share that went through MountShareWithFallback may already have had that function's own
    // failure notice; this one adds Reason after a space when the route gave one.
    if (Share->ShareType != stSSH && !Share->IsMounted)
        ShowNotification(QStringLiteral("Mounting failed"),
                         QStringLiteral("Mounting ") + Quote + Share->MenuName + Quote +
                             QStringLiteral(" seems to have failed.") +
                             (Reason.isEmpty() ? QString() : QLatin1Char(' ') + Reason));
}

// IsFallback is true only on the recursive call for a fallback server. That server's own fallback
// is then ignored, so at most one fallback is tried.
void TfmMain::MountShareWithFallback(TNetworkShare& Entry, bool IsFallback) {
    if (NetworkOffline || IsSeparatorEntry(Entry) || !CheckCredentialsReadable(Entry))
        return;
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    const auto Again = [&] { return Share = FindAgain(GUID, Share); };
    const TMountOperation Operation(*this);
    // Only the busy count is taken here. The share shown as active in the tray menu stays the one
    // the caller set, also during a fallback.
    const TShareUnderWay UnderWay(*this, GUID);

    // The fallback is remembered by identity: the list may be looked at again after events ran.
    QString FallbackGUID;
    // A fallback is kept only when its GUID is still in the list at the start.
    if (!Share->FallbackServerGUID.isEmpty() && !IsFallback &&
        IndexOfShareGUID(Shares, Share->FallbackServerGUID) >= 0)
        FallbackGUID = Share->FallbackServerGUID;

    const bool PingRequired = Share->PingFirst || SuccessFullPingRequired;
    if (PingRequired) {
        const bool Answered = PingServer(Share->URL);
        if (MountStopped() || !Again())
            return;
        // When a fallback server is named, no answer does not end the mount here. The second ping
        // below fails as well, and its error leads on to the fallback.
        if (!Answered && Share->FallbackServerGUID.isEmpty()) {
            AddToLog(QStringLiteral("Server ") + Share->URL + QStringLiteral(" appears OFFLINE"), true);
            if (!Again())
                return;
            ShowNotification(QStringLiteral("Mount failed"), QStringLiteral("Server ") + Share->MenuName +
                                                                 QStringLiteral(" (") + Share->URL +
                                                                 QStringLiteral(") appears OFFLINE"));
            AddToLog(QStringLiteral("  Required server PING first failed - Server may be OFFLINE"), false);
            return;
        }
    }

    AddToLog(QStringLiteral("Trying to mount ") + Share->URL + Share->RemotePath, true);
    if (!Again())
        return;
    AddToLog(QStringLiteral("      Mount path : ") +
                 (Share->UseVolumes ? QStringLiteral("default (") + NetFSMountFolder() + QLatin1Char(')')
                                    : QStringLiteral("custom (") + Share->CustomMountPath + QLatin1Char(')')),
             false);
    if (!Again())
        return;

    QString Error;
    // A first ping that answered makes this one return at once from PingServer's memory; one that
    // did not is asked again.
    const bool Answered = !PingRequired || PingServer(Share->URL);
    if (MountStopped() || !Again())
        return;
    if (Answered) {
        // The mount writes into a copy, because the entry may have moved or gone once it returns.
        // AutoMountOnAppearStop is always copied back; the mount point and path only for a custom
        // path.
        TNetworkShare Copy = *Share;
        Error = MountWithNetFS(Shares, Copy);
        if (MountStopped() || !Again())
            return;
        Share->AutoMountOnAppearStop = Copy.AutoMountOnAppearStop;
        if (!Share->UseVolumes) {
            Share->MountPoint = Copy.MountPoint;
            Share->CustomMountPath = Copy.CustomMountPath;
        }
        // A mount that failed is mounted nowhere.
        AddToLog(QStringLiteral("  Mount response : ") +
                     (Error.isEmpty() ? QStringLiteral("All good\n      Mounted at : ") + Share->MountPoint
                                      : Error) +
                     QLatin1Char('\n'),
                 false);
    } else {
        Error = QStringLiteral("Server ") + Share->MenuName + QStringLiteral(" (") + Share->URL +
                QStringLiteral(") appears OFFLINE");
        AddToLog(QStringLiteral("  Required server PING first failed - Server may be OFFLINE"), false);
    }
    if (!Again())
        return;

    // On success, the notice names a fallback as such, and the log gets the refreshed mount table.
    if (Error.isEmpty()) {
        ShowNotification(QStringLiteral("Successful mount"),
                         QStringLiteral("Mounted") +
                             (IsFallback ? QStringLiteral(" Fallback Server") : QString()) +
                             QStringLiteral(": ") + Share->URL + QLatin1Char('/') + Share->RemotePath);
        AddToLog(QStringLiteral("Mounted volumes: \n\n") + ::RefreshMountStates(Shares) + QLatin1Char('\n'),
                 true);
        return;
    }
    // A share that is mounted already needs no fallback.
    TNetworkShare* Fallback = FallbackGUID.isEmpty() ? nullptr : ShareOfGUID(FallbackGUID);
    // Any other error, including a ping with no answer, moves on to the fallback server when there
    // is one.
    if (Fallback && Error != QLatin1String("Error - Share already mounted")) {
        AddToLog(QStringLiteral("Mount failed: Trying fallback server (") + Fallback->MenuName +
                     QStringLiteral(") now"),
                 true);
        // The fallback is looked up again after the log line. No failure notice is sent for the
        // first server; the fallback's own call reports its result.
        if (TNetworkShare* Found = ShareOfGUID(FallbackGUID))
            MountShareWithFallback(*Found, true);
        return;
    }
    ShowNotification(QStringLiteral("Mount failed"), QStringLiteral("Error: ") + Error);
}

// Unmounts or closes a share, offers a forced unmount when that fails, and tells the user which
// other shares went with it.
void TfmMain::UnmountShare(TNetworkShare& Entry) {
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    const auto Again = [&] { return Share = FindAgain(GUID, Share); };
    const TMountOperation Operation(*this);
    const TActiveShare Active(*this, GUID, true);
    if (!Again())
        return;

    // Stopping AutoMountOnAppear keeps the share from mounting again at once. The helper gets the
    // new list so it stops watching the share too. An offline network or a share hidden from the
    // menu leaves the setting alone.
    if (Share->isEnabledInMenu && Share->AutoMountOnAppear && !Share->AutoMountOnAppearStop &&
        !NetworkOffline) {
        Share->AutoMountOnAppearStop = true;
        AddToLog(QStringLiteral("Disabling AutoMount On Appear for ") + Quote + Share->MenuName + Quote +
                     QStringLiteral(" to prevent auto mounting after unmount."),
                 true);
        UpdateHelperChecklist();
        if (!Again())
            return;
    }

    // One mount of a server can serve several shares (GVfs mounts a whole FTP or WebDAV server, or
    // a whole SMB share, once): unmounting it takes them all, and the user is told which went too.
    QStringList Companions;
    QString MountPoint;
    QString Error;
    // Only a mounted share shown in the menu is unmounted. Companions are read before the unmount,
    // while they are still mounted.
    if (Share->isEnabledInMenu && Share->IsMounted) {
        Companions = MountedCompanions(Shares, *Share);
        if (Share->ShareType == stSSH) {
            CloseSSHSession(*Share);
        } else if (!Share->MountPoint.isEmpty()) {
            MountPoint = Share->MountPoint;
            // The mount point and the error are kept for the forced-unmount offer below.
            Error = UnmountVolume(MountPoint);
        }
    }
    // What the unmount left is read back and shown; false when the program quits or the share went.
    const auto ShowWhatIsMounted = [&] {
        if (Quitting)
            return false;
        ::RefreshMountStates(Shares);
        UpdateTrayMenu();
        RebuildShareTree(QString());
        return Again() != nullptr;
    };
    if (!ShowWhatIsMounted())
        return;
    // Force is offered only when a user is there and the share is still mounted at the same point
    // that just failed, with an error to show.
    if (Share->IsMounted && !MountPoint.isEmpty() && !Error.isEmpty() && !UnattendedMounts &&
        Share->MountPoint == MountPoint && OfferForcedUnmount(*Share, Error)) {
        ForceUnmountVolume(MountPoint);
        if (!ShowWhatIsMounted())
            return;
    }
    // The notice names only this share; any companions that stayed mounted are not mentioned.
    if (Share->IsMounted) {
        ShowNotification(QStringLiteral("Unmounting failed"), QStringLiteral("Unmounting ") + Quote +
                                                                  Share->MenuName + Quote +
                                                                  QStringLiteral(" seems to have failed."));
        return;
    }
    // For example, with shares A and B both mounted from one SMB server, unmounting A may unmount
    // B as well. B then shows as no longer mounted, and the log reads: Unmounting "A" also
    // unmounted "B".
    QStringList WentWithIt;
    for (const QString& Companion : std::as_const(Companions))
        if (const TNetworkShare* Other = ShareOfGUID(Companion); Other && !Other->IsMounted)
            WentWithIt << Quote + Other->MenuName + Quote;
    if (WentWithIt.isEmpty())
        return;
    const QString Names = WentWithIt.join(QStringLiteral(", "));
    const QString Name = Quote + Share->MenuName + Quote;
    const QString Server = Share->URL;
    AddToLog(QStringLiteral("Unmounting ") + Name + QStringLiteral(" also unmounted ") + Names +
                 QStringLiteral(": one mount of ") + Server + QStringLiteral(" served them all."),
             true);
    ShowNotification(QStringLiteral("Also unmounted"), Names + QStringLiteral(" went with ") + Name +
                                                           QStringLiteral(" (one mount of ") + Server +
                                                           QStringLiteral(" served them all)."));
}

// Logs the error and asks the user in a Yes/No sheet. It returns true only on Yes and then logs
// the force; the caller does the forced unmount.
bool TfmMain::OfferForcedUnmount(const TNetworkShare& Share, const QString& Error) {
    const QString Name = Quote + Share.MenuName + Quote;
    AddToLog(QStringLiteral("Unmounting ") + Name + QStringLiteral(" failed: ") + Error, true);
    const TModalResult Answer = SheetMessageDlg(
        QStringLiteral("Unmounting failed"),
        QStringLiteral("Unmounting ") + Name + QStringLiteral(" failed:\n") + Error +
            QStringLiteral("\n\nWhen its server is gone or does not answer, the unmount can be forced: the "
                           "share goes at once, and programs that still use files on it lose them.\n\n"
                           "Force the unmount?"),
        mtConfirmation, ButtonSet({mbYes, mbNo}), 1, this);
    if (Answer != mrYes)
        return false;
    AddToLog(QStringLiteral("Forcing the unmount of ") + Name + QStringLiteral(" (") + Share.MountPoint +
                 QLatin1Char(')'),
             true);
    return true;
}

// Sender is not used; the pass runs the same for the menu item and for an unattended start.
void TfmMain::TrayMenu_AutoMountClick(QObject* Sender) {
    Q_UNUSED(Sender);
    if (NetworkOffline)
        return;
    // One operation covers the whole pass, and the states are refreshed first so shares already
    // mounted are skipped.
    const TMountOperation Operation(*this);
    ::RefreshMountStates(Shares);
    bool LastSSHFSResult = false;

    // The pass goes by identity: events that run meanwhile may have changed entries.
    QStringList Order;
    for (const TNetworkShare& Share : Shares)
        Order << Share.ShareGUID;
    // A stop ends the whole pass, not just the current share.
    for (const QString& GUID : Order) {
        if (MountStopped())
            return;
        TNetworkShare* Share = ShareOfGUID(GUID);
        if (!Share || !Share->isEnabledInMenu || !Share->AutoMount)
            continue;
        const bool IsSSH = Share->ShareType == stSSH;
        if (Share->IsMounted) {
            AddToLog(QStringLiteral("Automount - Already ") +
                         (IsSSH ? QStringLiteral("open") : QStringLiteral("mounted")) + QStringLiteral(": ") +
                         Share->MenuName + QStringLiteral(" (") + Share->URL + QLatin1Char(')'),
                     true);
            continue;
        }
        // The guard is scoped to this share's iteration, so the menu shows each share in turn.
        const TActiveShare Active(*this, GUID, false);
        if (!(Share = ShareOfGUID(GUID)))
            continue;
        const QString Name = Share->MenuName;
        // Undefined types are not logged as tried; the switch logs them instead.
        if (Share->ShareType != stUndefined) {
            AddToLog(QStringLiteral("Automount - Trying to ") +
                         (IsSSH ? QStringLiteral("open") : QStringLiteral("mount")) + QStringLiteral(" (") +
                         ShareTypeShortName(Share->ShareType) + QStringLiteral("): ") + Share->MenuName +
                         QStringLiteral(" (") + Share->URL + QLatin1Char(')'),
                     true);
            if (!(Share = ShareOfGUID(GUID)))
                continue;
        }
        if (Share->WakeOnLAN && !WakeServer(*Share))
            return ReportMountStopped(Name);
        if (!(Share = ShareOfGUID(GUID)))
            continue;
        switch (Share->ShareType) {
        case stSSH: {
            const bool Opened = OpenSSHTerminal(SSHWelcomeText(*Share), *Share);
            if (MountStopped())
                break;
            if (TNetworkShare* Found = ShareOfGUID(GUID)) {
                // The attempt may have let events run, and the list may have changed meanwhile.
                if (Opened)
                    Found->IsMounted = true;
                else
                    TellMountProblem(QStringLiteral("SSH Error (") + Found->MenuName + QLatin1Char(')'),
                                     SSHErrorText(*Found));
            }
            break;
        }
        case stSSHFS:
            // Only the result of the last SSHFS share tried is kept; it decides the pause at the
            // end.
            LastSSHFSResult = MountWithSSHFS(Shares, *Share);
            break;
        case stUndefined:
            AddToLog(QStringLiteral("Automount - Undefined mount type for ") + Share->MenuName +
                         QStringLiteral(" (") + Share->URL + QLatin1Char(')'),
                     true);
            break;
        default:
            MountShareWithFallback(*Share, false);
            break;
        }
        // After a stop, the menu shows the refreshed states unless the application is quitting.
        if (MountStopped()) {
            if (!Quitting) {
                ::RefreshMountStates(Shares);
                UpdateTrayMenu();
            }
            return ReportMountStopped(Name);
        }
    }
    // When the last SSHFS mount succeeded, the states are read again after a 200 pause. A stopped
    // pause ends the pass before the selected share is shown again.
    if (LastSSHFSResult) {
        if (!PauseFor(200))
            return;
        ::RefreshMountStates(Shares);
    }
    ShowSelectedShareAgain();
}

// ---- Requests that wait for the one running

void TfmMain::RequestMountOperation(TMountRequest Request) {
    if (Quitting)
        return;
    // A share waits in the queue once: a second click on it shows in the menu as waiting already.
    for (const TMountRequest& Queued : std::as_const(MountQueue))
        if (Queued.Kind == Request.Kind && Queued.ShareGUID == Request.ShareGUID)
            return;
    // A mount or unmount of the share running now is dropped, whichever way it runs. Auto-mount
    // requests are not dropped this way.
    if (Request.Kind != TMountRequest::mrAutoMount && Request.ShareGUID == ActiveShareGUID &&
        MountInProgress())
        return;
    // The menu shows the share as waiting before the run is scheduled.
    MountQueue.append(std::move(Request));
    UpdateTrayMenuItems();
    ScheduleQueuedMountOperation();
}

void TfmMain::ScheduleQueuedMountOperation() {
    // QueuedRunScheduled allows only one pending timer at a time.
    if (QueuedRunScheduled || MountQueue.isEmpty())
        return;
    QueuedRunScheduled = true;
    // From an event of its own: a menu item that asked for the request must have returned from its
    // signal before a mount lets events run that may rebuild the menu.
    QTimer::singleShot(0, this, Handler("RunQueuedMountOperation", [this] { RunQueuedMountOperation(); }));
}

// Work held back while operations ran is handed out now, each piece from its own zero-delay timer,
// and the queue is scheduled again.
void TfmMain::MountOperationsEnded() {
    if (Quitting)
        return;
    if (!HeldVolumeEvents.isEmpty())
        QTimer::singleShot(0, this, Handler("HandleHeldVolumeEvents", [this] { HandleHeldVolumeEvents(); }));
    if (NetworkChangePending && !NetworkChangeBusy)
        QTimer::singleShot(0, this, Handler("HandleNetworkChange", [this] { HandleNetworkChange(); }));
    ScheduleQueuedMountOperation();
}

void TfmMain::RunQueuedMountOperation() {
    // Cleared first, so any schedule made during the run gets a timer of its own.
    QueuedRunScheduled = false;
    if (Quitting || MountQueue.isEmpty())
        return;
    // The one running now calls again when it ends.
    if (MountInProgress())
        return;
    const TMountRequest Request = MountQueue.takeFirst();
    // UnattendedMounts takes the request's Unattended value here. TellMountProblem reads it to
    // choose between a dialog and a notice, and UnmountShare reads it to decide whether a forced
    // unmount is offered.
    const TScopedFlag Unattended(UnattendedMounts, Request.Unattended);
    switch (Request.Kind) {
    case TMountRequest::mrAutoMount:
        TrayMenu_AutoMountClick(Request.Unattended ? nullptr : TrayMenu_AutoMount);
        // The pass at start runs after the menu was built, before the states were known.
        if (Request.Unattended)
            UpdateTrayMenu();
        break;
    case TMountRequest::mrMount:
        // A share that left the list since it was queued is skipped. A queued mount counts as
        // manual, so AutoMountOnAppear comes back on.
        if (TNetworkShare* Share = ShareOfGUID(Request.ShareGUID))
            MountShare(true, *Share);
        break;
    case TMountRequest::mrUnmount:
        if (TNetworkShare* Share = ShareOfGUID(Request.ShareGUID))
            UnmountShare(*Share);
        break;
    }
    UpdateTrayMenuItems();
    ScheduleQueuedMountOperation();
}

void TfmMain::StopMountOperation(const QString& GUID) {
    // A queued mount or unmount of the share is taken off first and ends the call; only when none
    // is queued is the running operation stopped. Auto-mount requests are never removed here.
    for (qsizetype I = 0; I < MountQueue.size(); ++I) {
        if (MountQueue[I].ShareGUID != GUID || MountQueue[I].Kind == TMountRequest::mrAutoMount)
            continue;
        const TMountRequest Request = MountQueue.takeAt(I);
        if (const TNetworkShare* Share = ShareOfGUID(GUID))
            AddToLog((Request.Kind == TMountRequest::mrMount ? QStringLiteral("Mounting ")
                                                             : QStringLiteral("Unmounting ")) +
                         Quote + Share->MenuName + Quote + QStringLiteral(" was taken off the queue."),
                     true);
        UpdateTrayMenuItems();
        return;
    }
    // Only the operation running on this very share is stopped; a request for another share leaves
    // it alone.
    if (!MountInProgress() || GUID != ActiveShareGUID)
        return;
    if (const TNetworkShare* Share = ShareOfGUID(GUID))
        AddToLog(QStringLiteral("Stopping ") +
                     (ActiveShareUnmounting ? QStringLiteral("the unmount of ")
                                            : QStringLiteral("the mount of ")) +
                     Quote + Share->MenuName + Quote,
                 true);
    // Stopping the wait group makes MountStopped true for the running operation.
    StopWaitGroup(MountWaitGroup);
}

// Text for the tray menu. The running operation comes first, then the first queued request for the
// share; any kind but unmount reads as waiting to mount.
QString TfmMain::MountActivityOf(const QString& GUID) const {
    if (GUID.isEmpty())
        return QString();
    if (MountInProgress() && GUID == ActiveShareGUID)
        return ActiveShareUnmounting ? QStringLiteral("unmounting") : QStringLiteral("mounting");
    for (const TMountRequest& Queued : MountQueue)
        if (Queued.ShareGUID == GUID)
            return Queued.Kind == TMountRequest::mrUnmount ? QStringLiteral("waiting to unmount")
                                                           : QStringLiteral("waiting to mount");
    return QString();
}

namespace {

// The share a menu item was made for, when the list still holds it.
QString ShareGUIDOfItem(QObject* Sender, const TNetworkShares& Shares) {
    // Returns empty for a sender that is not an action and for data that is not a non-negative
    // integer.
    auto* Item = qobject_cast<QAction*>(Sender);
    if (!Item)
        return QString();
    bool Ok = false;
    const int Tag = Item->data().toInt(&Ok);
    if (!Ok || Tag < 0)
        return QString();
    const QString GUID = Item->property("ShareGUID").toString();
    // The tag is the share's index when the menu was made. For example, an item with tag 3 whose
    // share has since moved to index 2 fails this test, and the search by GUID still finds the
    // share.
    if (Tag < Shares.size() && Shares[Tag].ShareGUID == GUID)
        return GUID;
    // The list changed since the menu was made: the item still names its share.
    return IndexOfShareGUID(Shares, GUID) >= 0 ? GUID : QString();
}

int SelectedShareIndex(QTreeWidget* Tree, const TNetworkShares& Shares) {
    // The node keeps both an index and a GUID. A stale index falls back to a search by GUID; a
    // node index outside the list gives -1.
    auto* Node = Tree ? dynamic_cast<TShareTreeNode*>(Tree->currentItem()) : nullptr;
    if (!Node || Node->ShareIndex < 0 || Node->ShareIndex >= Shares.size())
        return -1;
    if (Shares[Node->ShareIndex].ShareGUID != Node->ShareGUID)
        return IndexOfShareGUID(Shares, Node->ShareGUID);
    return Node->ShareIndex;
}

} // namespace

void TfmMain::MenuItem_MountShareClick(QObject* Sender) {
    const QString GUID = ShareGUIDOfItem(Sender, Shares);
    if (!GUID.isEmpty())
        RequestMountOperation({TMountRequest::mrMount, GUID, false});
}

void TfmMain::MenuItem_UnmountShareClick(QObject* Sender) {
    const QString GUID = ShareGUIDOfItem(Sender, Shares);
    if (!GUID.isEmpty())
        RequestMountOperation({TMountRequest::mrUnmount, GUID, false});
}

void TfmMain::MenuItem_StopMountingClick(QObject* Sender) {
    const QString GUID = ShareGUIDOfItem(Sender, Shares);
    if (!GUID.isEmpty())
        StopMountOperation(GUID);
}

void TfmMain::MenuItem_RevealInFinderClick(QObject* Sender) {
    const int Index = IndexOfShareGUID(Shares, ShareGUIDOfItem(Sender, Shares));
    if (Index < 0)
        return;
    const TNetworkShare& Share = Shares[Index];
    // Only a mounted share with a known mount point is revealed, and only when a file-manager
    // function is set.
    if (Share.IsMounted && !Share.MountPoint.isEmpty() && RevealInFileManager)
        RevealInFileManager(Share.MountPoint, RevealInFinderShowContent);
}

void TfmMain::btnTestShareClick() {
    const int Index = SelectedShareIndex(tvDefinedShares, Shares);
    // Separators are not queued. The mount runs as manual, so it can switch AutoMountOnAppear back
    // on.
    if (Index >= 0 && !IsSeparatorEntry(Shares[Index]))
        RequestMountOperation({TMountRequest::mrMount, Shares[Index].ShareGUID, false});
}

void TfmMain::btnUnMountClick() {
    const int Index = SelectedShareIndex(tvDefinedShares, Shares);
    if (Index >= 0)
        RequestMountOperation({TMountRequest::mrUnmount, Shares[Index].ShareGUID, false});
}

void TfmMain::btnPingServerClick(const QString& Server) {
    // The button pings directly, with no memory of earlier answers, and shows the result in a
    // sheet as well as in the log.
    if (PingHost(Server, PingCount, PingTimeout)) {
        ShowSheetMessage(QStringLiteral("Ping Successful!"),
                         QStringLiteral("The Ping Test for ") + Server +
                             QStringLiteral(" was successful.\n\nYour server is online."),
                         mtInformation, this);
        AddToLog(QStringLiteral("PING: Successfully Pinged ") + Server, true);
    } else {
        ShowSheetMessage(QStringLiteral("Ping Failed"),
                         QStringLiteral("Ping Test for ") + Server +
                             QStringLiteral(" failed.\n\nYour server is either not (yet) online,\n"
                                            "or your server does not allow pinging."),
                         mtError, this);
        AddToLog(QStringLiteral("PING: Failed to Ping ") + Server, true);
    }
}

void TfmMain::ShowOnAllSpaces() {
    // Only an X11 desktop lets a window choose its workspaces; elsewhere the desktop places it.
    if (!WindowsChooseWorkspaces())
        return;
    // The choice is a property of the native window, which is made here, still hidden.
    winId();
    ::ShowOnAllWorkspaces(windowHandle());
}

void TfmMain::MakeTrayIconTemplate() {
    // With no tray icon or an empty icon, nothing is changed.
    if (!TrayIcon)
        return;
    QIcon Icon = TrayIcon->icon();
    if (Icon.isNull())
        return;
    // A mask icon is drawn by the status area in its own colours, for light and dark panels.
    Icon.setIsMask(true);
    TrayIcon->setIcon(Icon);
}
