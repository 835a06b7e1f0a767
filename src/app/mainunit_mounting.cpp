#include "mainunit.h"

#include "filemanager.h"
#include "mactools.h"
#include "mactools_appearance.h"
#include "mactools_network.h"
#include "mounttools_mountstate.h"
#include "mounttools_netfs.h"
#include "mounttools_routes.h"
#include "mounttools_volumes.h"
#include "netfsmount.h"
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
#include <QThread>
#include <QTreeWidget>
#include <QWindow>

// Mounting and unmounting shares, the mount state, and the appearance.

namespace {

constexpr int PingCount = 2;
constexpr int PingTimeout = 2;

const QString Quote = QStringLiteral("\"");

// Counts a mount or unmount under way for as long as it runs; nests.
class TMountOperation {
public:
    explicit TMountOperation(int& ACounter) : Counter(ACounter) { ++Counter; }
    ~TMountOperation() { --Counter; }
    TMountOperation(const TMountOperation&) = delete;
    TMountOperation& operator=(const TMountOperation&) = delete;

private:
    int& Counter;
};

bool IsSeparatorEntry(const TNetworkShare& Share) {
    return Share.isSeparatorLine || Share.ShareType == stSeparator;
}

QString SSHWelcomeText(const TNetworkShare& Share) {
    return QStringLiteral("Welcome to your SSH session as ") + Share.Username + QStringLiteral(" on ") +
           Share.URL + QLatin1Char('.');
}

QString SSHErrorText(const TNetworkShare& Share) {
    return QStringLiteral("Unable to open a SSH session to server ") + Share.URL +
           QStringLiteral("!\n\nPlease verify your settings, or server.\n");
}

// The other shown shares that are mounted from the same server by the same kind of mount: those
// an unmount of Share may take with it.
QStringList MountedCompanions(const TNetworkShares& Shares, const TNetworkShare& Share) {
    QStringList GUIDs;
    for (const TNetworkShare& Other : Shares)
        if (&Other != &Share && Other.isEnabledInMenu && Other.IsMounted &&
            Other.ShareType == Share.ShareType && Other.URL == Share.URL && !Other.ShareGUID.isEmpty())
            GUIDs << Other.ShareGUID;
    return GUIDs;
}

// Sends the share's Wake-on-LAN packet and waits the share's delay.
void WakeServer(const TNetworkShare& Share) {
    SendWakeOnLAN(Share.WOLMac, Share.WOLBroadcast, Share.WOLPort);
    if (Share.WOLDelay > 0)
        QThread::msleep(static_cast<unsigned long>(Share.WOLDelay) * 1000);
}

} // namespace

void TfmMain::ConnectServices() {
    SetLogFunction([this](const QString& Message, bool WithTime) { AddToLog(Message, WithTime); });
    SetScriptNotification([](const QString& Subtitle, const QString& Text) { NotifyUser(Subtitle, Text); });
    TPaletteSource Palette;
    Palette.IsDark = [] {
        const QColor Window = QApplication::palette().color(QPalette::Window);
        return std::optional<bool>(Window.lightness() < 128);
    };
    Palette.Highlight = [] {
        const QColor Highlight = QApplication::palette().color(QPalette::Highlight);
        return std::optional<TColor>(RGBToColor(Highlight.red(), Highlight.green(), Highlight.blue()));
    };
    SetPaletteSource(Palette);
    if (!RevealInFileManager)
        RevealInFileManager = OpenInFinder;
    SetDesktopOpenFailureReport([this](const QString& Message) { AddToLog(Message, true); });
}

void TfmMain::DisconnectServices() {
    // The services outlive this window; its log and its event handlers go with it.
    ::UnregisterMountNotifications();
    ::UnregisterSleepWakeNotifications();
    SetLogFunction({});
    SetDesktopOpenFailureReport({});
}

TNetworkShare* TfmMain::ShareOfGUID(const QString& GUID) {
    const int Index = ShareIndexOfGUID(GUID);
    return Index < 0 ? nullptr : &Shares[Index];
}

TNetworkShare* TfmMain::FindAgain(const QString& GUID, TNetworkShare* Last) {
    return GUID.isEmpty() ? Last : ShareOfGUID(GUID);
}

QString TfmMain::RefreshMountStates() {
    return ::RefreshMountStates(Shares);
}

bool TfmMain::AnyShareActive() const {
    for (const TNetworkShare& Share : Shares)
        if (Share.IsMounted)
            return true;
    return false;
}

void TfmMain::MountShare(bool Manual, TNetworkShare& Entry) {
    if (NetworkOffline || IsSeparatorEntry(Entry) || !CheckCredentialsReadable(Entry))
        return;
    TMountOperation Operation(MountOperationsInProgress);
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    // After anything that may let events run, the entry is looked up again.
    const auto Again = [&] { return Share = FindAgain(GUID, Share); };

    if (Share->WakeOnLAN)
        WakeServer(*Share);

    if (Share->PingFirst || SuccessFullPingRequired) {
        if (!PingHost(Share->URL, PingCount, PingTimeout)) {
            ShowNotification(QStringLiteral("Mounting failed"),
                             QStringLiteral("Server ") + Share->MenuName + QStringLiteral(" (") + Share->URL +
                                 QStringLiteral(") appears to be OFFLINE."));
            AddToLog(QStringLiteral("  Required server PING first failed - Server may be OFFLINE"), false);
            return;
        }
    }

    switch (Share->ShareType) {
    case stSSH: {
        if (OpenSSHTerminal(SSHWelcomeText(*Share), *Share)) {
            if (!Again())
                return;
            Share->IsMounted = true;
            UpdateTrayMenu();
            if (!Again())
                return;
            const QString Message = QStringLiteral("SSH Connection to ") + Share->URL +
                                    QStringLiteral(" (user:") + Share->Username +
                                    QStringLiteral(") has been Established.");
            AddToLog(QStringLiteral("SSH Event - ") + Message + QLatin1Char('\n'), true);
            ShowNotification(QStringLiteral("SSH Connection Established."), Message);
        } else if (Again()) {
            ShowSheetMessage(QStringLiteral("SSH Error (") + Share->MenuName + QLatin1Char(')'),
                             SSHErrorText(*Share), mtError, this);
        }
        break;
    }
    case stSSHFS: {
        const QString Tool = SSHFSExecutablePath();
        if (QFile::exists(Tool)) {
            MountWithSSHFS(Shares, *Share);
        } else {
            ShowSheetMessage(QStringLiteral("SSHFS executable not found"),
                             QStringLiteral("Unable to mount this SSHFS share.\n"
                                            "It appears FUSE and/or SSHFS are not installed.\n"
                                            "(looking for ") +
                                 Quote + Tool + Quote + QLatin1Char(')'),
                             mtError, this);
        }
        break;
    }
    case stUndefined:
        ShowSheetMessage(
            QStringLiteral("Undefined Mount Type"),
            QStringLiteral("The selected Share does not have a proper mount type defined (Undefined)."),
            mtError, this);
        break;
    default:
        if (!Share->UseVolumes && Share->CustomIsMountPoint) {
            TNetworkShare Copy = *Share;
            MountWithCommandLine(Shares, Copy);
            if (Again()) {
                Share->MountPoint = Copy.MountPoint;
                Share->CustomMountPath = Copy.CustomMountPath;
            }
        } else {
            MountShareWithFallback(*Share, false);
        }
        break;
    }

    ::RefreshMountStates(Shares);
    UpdateTrayMenu();
    RebuildShareTree(QString());
    if (!Again())
        return;

    if (Share->ShareType != stSSH && Share->ShareType != stUndefined && Share->RevealOnMount &&
        Share->IsMounted && !Share->MountPoint.isEmpty() && RevealInFileManager)
        RevealInFileManager(Share->MountPoint, RevealInFinderShowContent);

    if (Manual && Share->AutoMountOnAppear && Share->AutoMountOnAppearStop) {
        AddToLog(QStringLiteral("Enabling AutoMount On Appear for ") + Quote + Share->MenuName + Quote +
                     QStringLiteral(" again after manual mount."),
                 true);
        if (!Again())
            return;
        Share->AutoMountOnAppearStop = false;
        SetOptionLabelState(findChild<QLabel*>(QStringLiteral("lblAdvOptions_OnAppear")),
                            Share->AutoMountOnAppear);
    }

    if (Share->ShareType != stSSH && !Share->IsMounted)
        ShowNotification(QStringLiteral("Mounting failed"), QStringLiteral("Mounting ") + Quote +
                                                                Share->MenuName + Quote +
                                                                QStringLiteral(" seems to have failed."));
}

void TfmMain::MountShareWithFallback(TNetworkShare& Entry, bool IsFallback) {
    if (NetworkOffline || IsSeparatorEntry(Entry) || !CheckCredentialsReadable(Entry))
        return;
    TMountOperation Operation(MountOperationsInProgress);
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    const auto Again = [&] { return Share = FindAgain(GUID, Share); };

    // The fallback is remembered by identity: the list may be looked at again after events ran.
    QString FallbackGUID;
    if (!Share->FallbackServerGUID.isEmpty() && !IsFallback &&
        IndexOfShareGUID(Shares, Share->FallbackServerGUID) >= 0)
        FallbackGUID = Share->FallbackServerGUID;

    const bool PingRequired = Share->PingFirst || SuccessFullPingRequired;
    if (PingRequired && !PingHost(Share->URL, PingCount, PingTimeout) &&
        Share->FallbackServerGUID.isEmpty()) {
        AddToLog(QStringLiteral("Server ") + Share->URL + QStringLiteral(" appears OFFLINE"), true);
        if (!Again())
            return;
        ShowNotification(QStringLiteral("Mount failed"), QStringLiteral("Server ") + Share->MenuName +
                                                             QStringLiteral(" (") + Share->URL +
                                                             QStringLiteral(") appears OFFLINE"));
        AddToLog(QStringLiteral("  Required server PING first failed - Server may be OFFLINE"), false);
        return;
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
    if (!PingRequired || PingHost(Share->URL, PingCount, PingTimeout)) {
        TNetworkShare Copy = *Share;
        Error = MountWithNetFS(Shares, Copy);
        if (!Again())
            return;
        Share->AutoMountOnAppearStop = Copy.AutoMountOnAppearStop;
        if (!Share->UseVolumes) {
            Share->MountPoint = Copy.MountPoint;
            Share->CustomMountPath = Copy.CustomMountPath;
        }
        AddToLog(QStringLiteral("  Mount response : ") +
                     (Error.isEmpty() ? QStringLiteral("All good") : Error) +
                     QStringLiteral("\n      Mounted at : ") + Share->MountPoint + QLatin1Char('\n'),
                 false);
    } else {
        Error = QStringLiteral("Server ") + Share->MenuName + QStringLiteral(" (") + Share->URL +
                QStringLiteral(") appears OFFLINE");
        AddToLog(QStringLiteral("  Required server PING first failed - Server may be OFFLINE"), false);
    }
    if (!Again())
        return;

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
    if (Fallback && Error != QLatin1String("Error - Share already mounted")) {
        AddToLog(QStringLiteral("Mount failed: Trying fallback server (") + Fallback->MenuName +
                     QStringLiteral(") now"),
                 true);
        if (TNetworkShare* Found = ShareOfGUID(FallbackGUID))
            MountShareWithFallback(*Found, true);
        return;
    }
    ShowNotification(QStringLiteral("Mount failed"), QStringLiteral("Error: ") + Error);
}

void TfmMain::UnmountShare(TNetworkShare& Entry) {
    TMountOperation Operation(MountOperationsInProgress);
    const QString GUID = Entry.ShareGUID;
    TNetworkShare* Share = &Entry;
    const auto Again = [&] { return Share = FindAgain(GUID, Share); };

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
    if (Share->isEnabledInMenu && Share->IsMounted) {
        Companions = MountedCompanions(Shares, *Share);
        if (Share->ShareType == stSSH)
            CloseSSHSession(*Share);
        else if (!Share->MountPoint.isEmpty())
            UnmountVolume(Share->MountPoint);
    }

    ::RefreshMountStates(Shares);
    UpdateTrayMenu();
    RebuildShareTree(QString());
    if (!Again())
        return;
    if (Share->IsMounted) {
        ShowNotification(QStringLiteral("Unmounting failed"), QStringLiteral("Unmounting ") + Quote +
                                                                  Share->MenuName + Quote +
                                                                  QStringLiteral(" seems to have failed."));
        return;
    }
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

void TfmMain::TrayMenu_AutoMountClick(QObject* Sender) {
    Q_UNUSED(Sender);
    if (NetworkOffline)
        return;
    TMountOperation Operation(MountOperationsInProgress);
    ::RefreshMountStates(Shares);
    bool LastSSHFSResult = false;

    // The pass goes by identity: events that run meanwhile may have changed entries.
    QStringList Order;
    for (const TNetworkShare& Share : Shares)
        Order << Share.ShareGUID;
    for (const QString& GUID : Order) {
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
        if (Share->ShareType != stUndefined) {
            AddToLog(QStringLiteral("Automount - Trying to ") +
                         (IsSSH ? QStringLiteral("open") : QStringLiteral("mount")) + QStringLiteral(" (") +
                         ShareTypeShortName(Share->ShareType) + QStringLiteral("): ") + Share->MenuName +
                         QStringLiteral(" (") + Share->URL + QLatin1Char(')'),
                     true);
            if (!(Share = ShareOfGUID(GUID)))
                continue;
        }
        if (Share->WakeOnLAN)
            WakeServer(*Share);
        switch (Share->ShareType) {
        case stSSH:
            if (OpenSSHTerminal(SSHWelcomeText(*Share), *Share)) {
                if (TNetworkShare* Found = ShareOfGUID(GUID))
                    Found->IsMounted = true;
            } else if (TNetworkShare* Found = ShareOfGUID(GUID)) {
                // The attempt may have let events run, and the list may have changed meanwhile.
                ShowSheetMessage(QStringLiteral("SSH Error (") + Found->MenuName + QLatin1Char(')'),
                                 SSHErrorText(*Found), mtError, this);
            }
            break;
        case stSSHFS:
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
    }
    if (LastSSHFSResult) {
        QThread::msleep(200);
        ::RefreshMountStates(Shares);
    }
    SelectShare(-1);
}

namespace {

// The share index a menu item carries, when it still names the share it was made for.
int ShareIndexOfItem(QObject* Sender, const TNetworkShares& Shares) {
    auto* Item = qobject_cast<QAction*>(Sender);
    if (!Item)
        return -1;
    bool Ok = false;
    const int Tag = Item->data().toInt(&Ok);
    if (!Ok || Tag < 0 || Tag >= Shares.size())
        return -1;
    if (Shares[Tag].ShareGUID != Item->property("ShareGUID").toString())
        return -1;
    return Tag;
}

int SelectedShareIndex(QTreeWidget* Tree, const TNetworkShares& Shares) {
    auto* Node = Tree ? dynamic_cast<TShareTreeNode*>(Tree->currentItem()) : nullptr;
    if (!Node || Node->ShareIndex < 0 || Node->ShareIndex >= Shares.size())
        return -1;
    if (Shares[Node->ShareIndex].ShareGUID != Node->ShareGUID)
        return IndexOfShareGUID(Shares, Node->ShareGUID);
    return Node->ShareIndex;
}

} // namespace

void TfmMain::MenuItem_MountShareClick(QObject* Sender) {
    const int Index = ShareIndexOfItem(Sender, Shares);
    if (Index >= 0)
        MountShare(true, Shares[Index]);
}

void TfmMain::MenuItem_UnmountShareClick(QObject* Sender) {
    const int Index = ShareIndexOfItem(Sender, Shares);
    if (Index >= 0)
        UnmountShare(Shares[Index]);
}

void TfmMain::MenuItem_RevealInFinderClick(QObject* Sender) {
    const int Index = ShareIndexOfItem(Sender, Shares);
    if (Index < 0)
        return;
    const TNetworkShare& Share = Shares[Index];
    if (Share.IsMounted && !Share.MountPoint.isEmpty() && RevealInFileManager)
        RevealInFileManager(Share.MountPoint, RevealInFinderShowContent);
}

void TfmMain::btnTestShareClick() {
    const int Index = SelectedShareIndex(tvDefinedShares, Shares);
    if (Index >= 0 && !IsSeparatorEntry(Shares[Index]))
        MountShare(true, Shares[Index]);
}

void TfmMain::btnUnMountClick() {
    const int Index = SelectedShareIndex(tvDefinedShares, Shares);
    if (Index >= 0)
        UnmountShare(Shares[Index]);
}

void TfmMain::btnPingServerClick(const QString& Server) {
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
                                            "or your server does not allowing pinging."),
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
    if (!TrayIcon)
        return;
    QIcon Icon = TrayIcon->icon();
    if (Icon.isNull())
        return;
    // A mask icon is drawn by the status area in its own colours, for light and dark panels.
    Icon.setIsMask(true);
    TrayIcon->setIcon(Icon);
}
