#include "mainunit.h"

#include "backgroundwait.h"
#include "commandlinemount.h"
#include "drovanaprogram.h"
#include "mactools.h"
#include "pwdDialogUnit.h"
#include "scopedflag.h"
#include "statusarea.h"
#include "systemlog.h"
#include "systemtools.h"
#include "vrx_ModalSheetDialog.h"
#include "weblinks.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

void TfmMain::FormCreate() {
    ConnectServices();
    RefuseModalDialogs(false);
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
    // 7: asking the helper waits for its answer, and nothing waits while the windows are still
    // being made: it is reached once the application runs. An absent helper is then waited for
    // (and installed) beside the rest, so that neither holds the status-bar icon back.
    QTimer::singleShot(0, this, Handler("ApplicationStarted", [this] { ApplicationStarted(); }));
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
    // 23: shares to mount are mounted once the event loop runs (ApplicationStarted), so that the
    // status-bar icon and its menu are there (and answer) while the servers are being reached.
    AutoMountAtStart = std::any_of(Shares.cbegin(), Shares.cend(), [](const TNetworkShare& Share) {
        return Share.isEnabledInMenu && Share.AutoMount;
    });
    if (!AutoMountAtStart)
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
    PreferencesAtStart = true;
}

void TfmMain::ApplicationStarted() {
    SetResponsiveWaits(true);
    StartHelperConnection();
    if (std::exchange(AutoMountAtStart, false))
        RequestMountOperation({TMountRequest::mrAutoMount, QString(), true});
    // After the mount at start has been asked for: a password asked for the window may then wait
    // inside that mount, and the window opens at once, not after it.
    if (std::exchange(PreferencesAtStart, false))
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
    // Hiding lets no events run: a save may not run inside a step that waits, nor another one
    // inside it.
    if (Quitting) {
        RequestSave(false);
        return;
    }
    cbRevealPassword->setChecked(false);
    cbRevealPasswordProtect->setChecked(false);
    RequestSave(true);
    ReleaseMemorySoon();
}

void TfmMain::RequestSave(bool UpdateHelper) {
    SaveWanted = true;
    SaveUpdatesHelper = SaveUpdatesHelper || UpdateHelper;
    AtOutermostLevel("SavePreferences", [this] { RunWantedSave(); });
}

void TfmMain::RunWantedSave() {
    // Once the application quits, its quit path makes the one save left.
    if (Quitting && !InQuitPath)
        return;
    if (!std::exchange(SaveWanted, false))
        return;
    // Once the application quits, the helper has been told to end, and the save is the last one.
    const bool UpdateHelper = std::exchange(SaveUpdatesHelper, false) && !Quitting;
    SavePreferences(!UpdateHelper);
    if (UpdateHelper)
        UpdateTrayMenu();
}

void TfmMain::FormDestroy() {
    SystemLog(QStringLiteral("DROVANA: Terminating Application"));
}

void TfmMain::QuitDrovana() {
    if (Quitting)
        return;
    // Nothing more starts: no event handler runs from here on, nothing waits in the queue.
    Quitting = true;
    MountQueue.clear();
    // The mount or unmount under way and every other wait end now; a dialog that waits for an
    // answer closes as if cancelled, and none opens.
    StopAllWaits();
    RefuseModalDialogs(true);
    if (HelperConnection)
        HelperConnection->Stop();
    AtOutermostLevel("QuitDrovana", [this] { RunQuitPath(); });
}

void TfmMain::RunQuitPath() {
    const TScopedFlag Running(InQuitPath);
    // Whatever breaks on the way, the process ends.
    const auto End = qScopeGuard([this] {
        QuitPathDone = true;
        QCoreApplication::exit(0);
    });
    StatusUpdateTimer->stop();
    timerNetworkStatusBlink->stop();
    // The reply does not matter: a helper that is gone must not keep the application alive. After
    // it the helper hears nothing more from this program.
    Guarded("QuitDrovana", [this] { HelperClient.SendQuitMessage(); });
    Guarded("QuitDrovana", [this] {
        UnregisterMountNotifications();
        StopNetworkWatcher();
        UnregisterSleepWakeNotifications();
    });
    // Edits in an open window are in the share list but not yet in the file: they are saved, once,
    // as is what a save asked for while a step waited would have saved. Nothing else of what
    // waited runs now.
    const bool Visible = isVisible();
    if (Visible)
        hide();
    Outermost->Clear();
    if (SaveWanted || Visible) {
        SaveWanted = true;
        Guarded("SavePreferences", [this] { RunWantedSave(); });
    }
    // The wait for the helper (or its installer) started at start-up ends with the program.
    delete HelperConnection;
    HelperConnection = nullptr;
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
    if (!pwdDialog)
        return false;
    const bool Accepted = ExecModalDialog(*pwdDialog) == QDialog::Accepted;
    const bool Matches = Accepted && pwdDialog->EnteredPassword() == AppPassword;
    pwdDialog->ClearPassword();
    if (Matches)
        return true;
    // Closed because the application quits: nobody typed anything wrong.
    if (Quitting)
        return false;
    QMessageBox Message(QMessageBox::Critical, ApplicationTitle(), QStringLiteral("Incorrect Password."),
                        QMessageBox::Ok, isVisible() ? this : nullptr);
    Message.setObjectName(QStringLiteral("IncorrectPasswordMessage"));
    ExecModalDialog(Message);
    return false;
}

void TfmMain::TrayMenu_HelpClick() {
    QDesktopServices::openUrl(DrovanaHelpPage());
}
