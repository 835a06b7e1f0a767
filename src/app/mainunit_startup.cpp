#include "mainunit.h"

#include "commandlinemount.h"
#include "drovanaprogram.h"
#include "mactools.h"
#include "pwdDialogUnit.h"
#include "statusarea.h"
#include "systemlog.h"
#include "systemtools.h"
#include "weblinks.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <algorithm>

void TfmMain::FormCreate() {
    ConnectServices();
    // 1
    Quitting = false;
    StatusTimerBusy = false;
    OfflineSince = QDateTime();
    // 2: also sets the network status label and the blink timer.
    NetworkOffline = !CheckNetworkStatus(false);
    // 3
    memoLog->clear();
    // A program ended during a mount may have left that mount's login in the temporary folder.
    for (const QString& Folder : RemoveLeftMountSettings())
        AddToLog(QStringLiteral("Removed the login settings that an interrupted mount left in ") + Folder,
                 true);
    // 4: a failed merge of the older layout is logged and told there; the start goes on with the
    // defaults, and the merge is tried again at the next start.
    try {
        FindPreferences();
    } catch (const TIniFileError&) {
    }
    // 5: the load below ticks the box; only a shown window reacts to it (FormShow attaches).
    DetachCustomPrefsLocationChange();
    // 6
    ShowOnAllSpaces();
    MakeTrayIconTemplate();
    // 7: an absent helper is waited for (and installed) beside the rest of the start, so that
    // neither holds the status-bar icon back.
    StartHelperConnection();
    // 8: the appearance the palette in use gives, as every repaint finds it.
    DarkModeActive = IsDarkPalette(QApplication::palette());
    // 9
    setWindowTitle(AboutVersionLine(2015, QStringLiteral("Preferences"), false, false));
    // 10
    TrayMenu_About->setText(TrayMenu_About->text() + QStringLiteral(" v") + AppVersionText(true));
    // 11
    SubmenuImageList = DarkModeActive ? &ImageList_Submenu_Dark : &ImageList_Submenu_Aqua;
    // 12
    if (SSHKeyFile.startsWith(QLatin1Char('~')))
        SSHKeyFile = QDir::homePath() + SSHKeyFile.mid(1);
    UpdateSSHKeyLabels();
    // 13: the combos' item index is the type's ordinal.
    cbMountType->clear();
    for (int Type = stSMB; Type < ChoosableShareTypeCount; ++Type)
        cbMountType->addItem(QString::fromUtf8(ShareTypeDescriptions[Type]));
    {
        // Filling the list is no choice of a default: the load below makes that.
        const QSignalBlocker Quiet(cbPrefs_DefaultShareType);
        cbPrefs_DefaultShareType->clear();
        for (int Index = 0; Index < cbMountType->count(); ++Index)
            cbPrefs_DefaultShareType->addItem(cbMountType->itemText(Index));
    }
    // 14: shown once a share is selected.
    pcShareSettings->hide();
    // 15: the log is visible in the layout, so this hides it.
    ShowHideLog();
    lblButtonHint->clear();
    // 16
    UpdatingUI = false;
    NetworkChangeBusy = false;
    Shares.clear();
    // 17
    LoadPreferences();
    // 18
    UpdateHelperChecklist();
    // 19
    pcShareOrPreferences->setTabText(pcShareOrPreferences->indexOf(tsPreferences),
                                     QStringLiteral("Preferences && SSH Keys"));
    // 20
    sgNetwerkInfo->setRowCount(0);
    sgWiFiInfo->setRowCount(0);
    // 21
    pcShareSettings->setCurrentWidget(tsBasicShareSettings);
    pcShareOrPreferences->setCurrentWidget(tsShareDefinitions);
    // 22
    cbPrefs_AutoRun->setChecked(::IsLoginItem());
    // 23: shares to mount are mounted once the event loop runs, so that the status-bar icon and its
    // menu are there (and answer) while the servers are being reached.
    if (std::any_of(Shares.cbegin(), Shares.cend(),
                    [](const TNetworkShare& Share) { return Share.isEnabledInMenu && Share.AutoMount; }))
        RequestMountOperation({TMountRequest::mrAutoMount, QString(), true});
    else
        TrayMenu_AutoMountClick(nullptr);
    // 24
    RegisterMountNotifications([this](const QString& Path) { HandleVolumeMounted(Path); },
                               [this](const QString& Path) { HandleVolumeUnmounted(Path); });
    // 25
    StartNetworkWatcher();
    // 26
    RegisterSleepWakeNotifications([this] { HandleWillSleep(); }, [this] { HandleDidWake(); });
    // 27
    UpdateTrayMenu();
    // 28
    SelectMountpointDirectoryDialog.Then([](QFileDialog* Dialog) { Dialog->setDirectory(QDir::homePath()); });
}

// The icon goes into the desktop's status area. A desktop without one would leave the application
// running with no way to reach it, so the preferences window opens instead.
void TfmMain::StartInStatusArea() {
    // What building the windows and the menu used for a while goes back once the start is over.
    ReleaseMemorySoon();
    TrayIcon->setContextMenu(TrayMenu);
    if (StatusAreaAvailable()) {
        TrayIcon->show();
        return;
    }
    AddToLog(QStringLiteral("No status area on this desktop: the Drovana icon cannot be shown there, "
                            "so the preferences window is opened instead."),
             true);
    QTimer::singleShot(0, this, Handler("TrayMenu_PreferencesClick", [this] {
                           TrayMenu_PreferencesClick(TrayMenu_Preferences);
                       }));
}

void TfmMain::FormShow() {
    RebuildShareTree(QString());
    UpdateSSHKeyLabels();
    AttachCustomPrefsLocationChange();
    ReleaseMemorySoon();
}

void TfmMain::FormHide() {
    QCoreApplication::processEvents();
    if (Quitting) {
        SavePreferences(true);
        return;
    }
    cbRevealPassword->setChecked(false);
    cbRevealPasswordProtect->setChecked(false);
    SavePreferences(false);
    UpdateTrayMenu();
    ReleaseMemorySoon();
}

void TfmMain::FormDestroy() {
    SystemLog(QStringLiteral("DROVANA: Terminating Application"));
}

void TfmMain::QuitDrovana() {
    // A mount or unmount under way ends now: its tool is stopped, and nothing waits in the queue.
    MountQueue.clear();
    StopAllWaits();
    StatusUpdateTimer->stop();
    timerNetworkStatusBlink->stop();
    // The reply does not matter: a helper that is gone must not keep the application alive.
    SendHelperMessage(QStringLiteral("QUITHELPER"));
    Quitting = true;
    UnregisterMountNotifications();
    StopNetworkWatcher();
    UnregisterSleepWakeNotifications();
    // Edits in an open window are in the share list but not yet in the file: hiding the window
    // while quitting saves them.
    if (isVisible())
        hide();
    QCoreApplication::exit(0);
}

void TfmMain::TrayMenu_PreferencesClick(QObject* Sender) {
    if ((Sender == TrayMenu_Preferences || Sender == TrayMenu_Admin) && PasswordForPreferences) {
        if (!AskPasswordForPreferences())
            return;
    }
    if (!ShownBefore && !RestoreWindowPosition) {
        if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
            const QRect Area = Screen->availableGeometry();
            move(Area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    // The screen it was on last time may be gone, or smaller now.
    if (!isVisible())
        KeepWindowOnScreen();
    ShownBefore = true;
    show();
    raise();
    activateWindow();
    pcShareOrPreferences->setCurrentWidget(tsShareDefinitions);
    pcShareSettings->setCurrentWidget(tsBasicShareSettings);
}

bool TfmMain::AskPassword() {
    const bool Accepted = pwdDialog->exec() == QDialog::Accepted;
    const bool Matches = Accepted && pwdDialog->EnteredPassword() == AppPassword;
    pwdDialog->ClearPassword();
    if (Matches)
        return true;
    QMessageBox Message(QMessageBox::Critical, ApplicationTitle(), QStringLiteral("Incorrect Password."),
                        QMessageBox::Ok, isVisible() ? this : nullptr);
    Message.setObjectName(QStringLiteral("IncorrectPasswordMessage"));
    Message.exec();
    return false;
}

void TfmMain::TrayMenu_HelpClick() {
    QDesktopServices::openUrl(DrovanaHelpPage());
}
