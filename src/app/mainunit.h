#pragma once

#include "backgroundwait.h"
#include "configfile.h"
#include "helperclient.h"
#include "inifile.h"
#include "mounttools.h"
#include "onfirstuse.h"
#include "outermost.h"
#include "sharedefaults.h"
#include "stringcipher.h"
#include "ui_mainunit.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QAction;
class QCheckBox;
class QCloseEvent;
class QFileDialog;
class QLabel;
class QLineEdit;
class QTreeWidgetItem;
class QHideEvent;
class QMenu;
class QPalette;
class QShowEvent;
class QSystemTrayIcon;
class QTimer;
class TNetworkWatcher;

// True when Palette draws light text on a dark window: the appearance the application is shown in.
bool IsDarkPalette(const QPalette& Palette);

// The preferences window, and the object that holds the whole state of the application: the
// share list, the settings, the status-bar icon with its menu, and the logic as its methods.
// It is created hidden; the application lives in the status bar.
class TfmMain : public QWidget, private Ui::fmMain {
    Q_OBJECT

public:
    explicit TfmMain(QWidget* Parent = nullptr);
    ~TfmMain() override;

    // Settings of the preference file's Application section, named as their keys.
    bool ShowNotifications = true;
    bool FilterNotifications = true;
    bool UseSSHStatusPolling = true;
    bool RemountOnWakeup = false;
    bool QuickUnmount = true;
    int SSHStatusFrequency = 5;
    bool SuccessFullPingRequired = true;
    int MountOnAppear_Attempts = 50;
    bool AutoRun = true;
    bool RestoreWindowPosition = false;
    int Prefs_Width = 0;
    int Prefs_Height = 0;
    int Prefs_Left = 0;
    int Prefs_Top = 0;
    bool RevealInFinderShowContent = false;
    bool MenuGroupHasHorizontalLine = true;
    // The password block.
    bool PasswordForPreferences = false;
    bool PasswordForQuit = false;
    QString AppPassword;

    TShareDefaults NewShareDefaults;
    // Local and effective folder of the preference file, each ending with "/".
    QString LocalPrefsPath;
    QString PrefsPath;

    // Run-time state. UpdatingUI and the busy flags are set through TScopedFlag.
    bool UpdatingUI = false;
    bool HasActiveShares = false;
    bool NetworkOffline = false;
    // When the network was found down; null while online.
    QDateTime OfflineSince;
    bool Quitting = false;
    bool StatusTimerBusy = false;
    bool NetworkChangeBusy = false;
    bool DarkModeActive = false;

    TNetworkShares Shares;

    // Icons of the sub-items of a mounted share in the status-bar menu: unmount, reveal, close
    // session. SubmenuImageList points at the pair member that matches the appearance.
    QList<QIcon> ImageList_Submenu_Aqua;
    QList<QIcon> ImageList_Submenu_Dark;
    const QList<QIcon>* SubmenuImageList = &ImageList_Submenu_Aqua;

    // The application's one log: one line (with the local time in front when WithTime is set).
    void AddToLog(const QString& Message, bool WithTime);
    // A user notification, when the user has them on.
    void ShowNotification(const QString& Subtitle, const QString& Text);

    // Start-up and shut-down.
    // Asks the application to quit: a mark only. The mount under way and every wait stop, dialogs
    // that wait for an answer close, no event handler runs any more, and the quit path runs once
    // at the outermost level.
    void QuitDrovana();
    // True once the quit path has run to its end: the process ends (before its event loop runs,
    // the program body does not start it).
    bool QuitPathDone = false;
    // Shares are to be mounted at start: asked for once the application runs.
    bool AutoMountAtStart = false;
    bool AskPassword();
    void TrayMenu_PreferencesClick(QObject* Sender);
    void TrayMenu_HelpClick();

    // Debug menu.
    void dbMenu_ClearLogClick();
    void dbMenu_CopyLogClick();
    void dbMenu_ShowActiveSharesClick();
    void dbMenu_HelpertoolListClick();
    void dbMenu_DumpSelectedShareInfoClick();
    void dbMenu_DumpAllShareInfoClick();
    void dbMenu_SavePreferencesClick();

    // Window frame (mainunit_frame.cpp).
    void ShowHideLog();
    // Moves the window, frame included, onto the available area of the screen that holds most of
    // it (the primary screen when none does): its title bar is never above that area's top, and
    // it is never wholly beyond an edge. A stored position may name a screen that is gone.
    void KeepWindowOnScreen();
    void btnClosePrefsClick();
    void btnAboutClick();
    void pcShareOrPreferencesChange();
    // Takes on the desktop's appearance: light or dark images, the icon and text colours. Runs when
    // the palette, the style or the desktop's colour scheme changes, and when the window is shown.
    void ApplyAppearance();

    // ---- Network information page (mainunit_networkinfo.cpp).
    void tsNetworkInfoShow();
    void UpdateNetworkInfo();
    void UpdateWiFiInfo();
    void UpdateARPInfo();
    // Images of the Wi-Fi grid, 32 by 32: a secured network at signal levels 0 to 4, then an open
    // one. WiFiGridImages points at the list that matches the appearance.
    QList<QIcon> imgWifiIcons_Aqua;
    QList<QIcon> imgWifiIcons_Dark;
    const QList<QIcon>* WiFiGridImages = &imgWifiIcons_Aqua;
    // The folder, ending with "/", that the Wi-Fi scan tool is started from: the application's own
    // executable folder. Tests name a folder with a stand-in.
    std::function<QString()> ScanToolFolder;
    // Set while the page refreshes: the refreshes let events run, and a click on "Update" or a
    // network change meanwhile must not start another one inside it.
    bool NetworkInfoBusy = false;

    // ---- Application settings page (mainunit_settings.cpp).
    // The check IsAdminAuthorized starts with: the system's authority, asked over D-Bus.
    bool AdminCheckThroughPolkit();

    // Status-bar menu.
    void UpdateTrayMenu();
    // UpdateTrayMenu without its log line and the tree's captions: for the share items' state
    // while a mount runs.
    void UpdateTrayMenuItems();
    void TrayMenu_AutoMountClick(QObject* Sender);
    // Shows or hides the items that password protection takes away.
    void UpdateTrayMenuProtection();
    // Images of the share items: ordinal of the kind, plus 10 when mounted.
    QList<QIcon> imageList_Menu_Aqua;
    QList<QIcon> imageList_Menu_Dark;

    // Mounting and unmounting shares.
    void MountShare(bool Manual, TNetworkShare& Share);
    void MountShareWithFallback(TNetworkShare& Share, bool IsFallback);
    void UnmountShare(TNetworkShare& Share);
    bool AnyShareActive() const;
    void MenuItem_MountShareClick(QObject* Sender);
    void MenuItem_UnmountShareClick(QObject* Sender);
    void MenuItem_RevealInFinderClick(QObject* Sender);
    void btnTestShareClick();
    void btnUnMountClick();
    // The editor's ping button, with the text of its server field.
    void btnPingServerClick(const QString& Server);
    void MenuItem_StopMountingClick(QObject* Sender);
    // Mounts and unmounts under way. Share-list commands are refused while it is above 0: those
    // routines let events run, and the list must keep its shape under them.
    int MountOperationsInProgress = 0;
    bool MountInProgress() const { return MountOperationsInProgress > 0; }
    // The wait group of the mount, unmount or automatic pass under way: stopping it stops that
    // work's tools and waits.
    TWaitGroup MountWaitGroup = 0;
    // The share that the work under way mounts or unmounts, shown so in the status-bar menu.
    QString ActiveShareGUID;
    bool ActiveShareUnmounting = false;
    // The shares that the work under way mounts or unmounts (a fallback server too), with how many
    // of its steps use each. Their connection fields stay as the attempt found them.
    QHash<QString, int> SharesUnderWay;
    bool IsShareUnderWay(const QString& GUID) const {
        return !GUID.isEmpty() && SharesUnderWay.contains(GUID);
    }
    // True, telling the user, when the connection fields (kind, server, port, path, domain, SSL,
    // options, mount folder, login, fallback) of the share GUID may not change now, because its
    // mount or unmount is under way: as the share list may not change meanwhile. The editor shows
    // the share's values again.
    bool RefuseConnectionChange(const QString& GUID);
    // The selected share, for an edit of one of its connection fields: null while the editor is
    // being filled, and while the share's mount or unmount runs (the user is told).
    TNetworkShare* ConnectionEditShare();
    // A mount, unmount or automatic pass asked for; they run one at a time, in the order asked.
    struct TMountRequest {
        enum TKind { mrMount, mrUnmount, mrAutoMount } Kind = mrMount;
        QString ShareGUID;
        // Nobody clicked for it (the automatic pass at start): no dialogs.
        bool Unattended = false;
    };
    // Requests that wait for the one under way.
    QList<TMountRequest> MountQueue;
    // Runs Request now when nothing else mounts, else once what runs (and what waits before it)
    // has ended. A share waits once.
    void RequestMountOperation(TMountRequest Request);
    // Stops the mount or unmount of the share (when it runs now), or takes it off the queue.
    void StopMountOperation(const QString& GUID);
    // "mounting", "unmounting", "waiting to mount", "waiting to unmount", or '' when nothing is
    // under way or waiting for the share.
    QString MountActivityOf(const QString& GUID) const;
    // True when the work under way was stopped, or the application quits.
    bool MountStopped() const;
    // Set while mounts run that nobody clicked for (at start, on a network change, when a server
    // appears, after waking): what a click would show in a dialog goes to the log and a
    // notification instead.
    bool UnattendedMounts = false;
    // Set while a mount runs that tells the user nothing (an attempt because a server appeared).
    bool SilentMounts = false;
    // Shows a mount in the file manager (tests put their own in place).
    std::function<void(const QString& Path, bool OpenIt)> RevealInFileManager;

    // ---- Share tree, share list commands and the share editor (mainunit_sharetree.cpp,
    // mainunit_shareeditor.cpp, mainunit_shareadvanced.cpp).
    void UpdateTreeCaptions();
    void SelectShareByIndex(int Index);
    void SelectShareByGUID(const QString& GUID);
    void SelectShare(int Index);
    void ShowShareDetails(TNetworkShare& Share);
    void FillFallbackServerList(TNetworkShare& Share);
    void ShowOptionLabels(TNetworkShare Share);
    void SetOptionLabelState(QLabel* Label, bool On, bool Active = false);
    void BuildAutoMenuName(TNetworkShare& Share);
    void UpdateWarningPanel(TNetworkShare Share);
    void SetMACAddressFields(const QString& MAC);
    void SetBroadcastIPFields(const QString& Address);
    // The entry of the tree's selected row, or nullptr.
    TNetworkShare* SelectedShare();
    // List commands.
    void btnAddShareClick(QObject* Sender);
    void btnCopyShareClick();
    void btnRemoveShareClick();
    void btnShareUpClick();
    void btnShareDownClick();
    void btnSortShareClick();
    void btnClearSharesClick();
    // The administrator check: true when the user has just proved administrator rights. It guards
    // showing a stored password in clear and opening Preferences when the stored password cannot be
    // read. Tests put their own answer in place.
    std::function<bool()> IsAdminAuthorized;
    // Why the last check through the system's authority could not be made; '' when it answered.
    QString AdminCheckError;
    // The shares or exports a server offers, for the path drop-down: by default what the share's
    // SMB or NFS server answers (tests put their own in place).
    std::function<QStringList(const TNetworkShare& Share)> ListServerResources;
    // Row images of the share tree: the kind's ordinal, plus 10 when the entry is in the menu.
    QList<QIcon> ImageList_TreeView_Aqua;
    QList<QIcon> ImageList_TreeView_Dark;
    TOnFirstUse<QFileDialog> OpenScriptDialog;

    // Preference file and its folder.
    void FindPreferences();
    bool MergeOldPreferences(const QString& Folder);
    void BackupPreferencesFile();
    void OpenPreferencesIni(const QString& Path, TIniFile::TOpenMode Mode = TIniFile::ReadExisting);
    // AsFound, when given, is the text the file held before it was rewritten for this load (a
    // restore's): what of it a save would not keep is judged from that text.
    void LoadPreferences(const QByteArray* AsFound = nullptr);
    void LoadApplicationSettings();
    void LoadShareDefinitions();
    // True when the file was written.
    bool SavePreferences(bool Terminating);
    void SaveApplicationSettings();
    void SaveShareDefinitions();
    void cbCustomPrefsLocationChange(QObject* Sender);
    void SelectCustomPrefsPath(QObject* Sender);
    void btnBackupSettingsClick();
    void btnRestoreSettingsClick();
    void btnChangeSettingsTypeClick(QObject* Sender);
    // The file opened for the current load or save; null between operations.
    std::unique_ptr<TIniFile> PrefsIni;
    // Saves the preference file now, or once no step waits any more (a save must never run inside
    // another step's wait). Requests that come meanwhile make one save; UpdateHelper (the window was
    // closed) also sends the helper its new watch list and rebuilds the menu afterwards.
    void RequestSave(bool UpdateHelper);
    // False, with a log line and a notification naming the share, when a user name or password of
    // Share still holds a stored value that could not be deciphered: it must not reach a server.
    // Action names what was refused ("Mounting"), Subtitle heads the notification.
    bool CheckCredentialsReadable(const TNetworkShare& Share,
                                  const QString& Action = QStringLiteral("Mounting"),
                                  const QString& Subtitle = QStringLiteral("Mounting failed"));
    // The password block could not be deciphered and nobody has set a new one: protection stays on,
    // and only the administrator check opens the preferences.
    bool PasswordBlockUndeciphered() const;
    // Asks for the application password, or for an administrator while it cannot be deciphered.
    bool AskPasswordForPreferences();

    // Helper daemon client.
    bool ConnectHelperTool();
    bool WaitForHelperTool(int Seconds);
    bool InstallHelperTool();
    QString SendHelperMessage(const QString& Message);
    void UpdateHelperChecklist();
    QString GetHelperVersion();
    // The connection to the helper; it keeps the message id (HelperMessageID) and logs here.
    THelperClient HelperClient{
        [this](const QString& Message, bool WithTime) { AddToLog(Message, WithTime); }};
    // ConnectHelperTool at start-up: the wait for an absent helper and its installation run beside
    // the rest of the start, and a watch list asked for meanwhile goes out once they end.
    void StartHelperConnection();
    void HelperConnectionDone(bool Reached);
    // The helper's debug-menu item tells why the helper refuses this program, when it does.
    void ShowHelperRefusal();
    THelperStartConnection* HelperConnection = nullptr;
    // The helper is asked once the application runs: until then a watch list waits.
    bool HelperConnectionStarted = false;
    bool HelperChecklistWanted = false;
    // Tells the user, once, that the helper is not there: what works without it and how it gets
    // installed later.
    void TellHelperMissing();

    // Network, volume and sleep/wake events (mainunit_events.cpp).
    bool CheckNetworkStatus(bool Notify);
    void StartNetworkWatcher();
    void StopNetworkWatcher();
    // The network watcher's report of a change.
    void NetworkChangeCallback();
    void HandleNetworkChange();
    void RegisterMountNotifications(std::function<void(const QString&)> Mounted,
                                    std::function<void(const QString&)> Unmounted);
    void UnregisterMountNotifications();
    void RegisterSleepWakeNotifications(std::function<void()> WillSleep, std::function<void()> DidWake);
    void UnregisterSleepWakeNotifications();
    void QuickUnmountAll();
    bool IsNotifiableVolume(const QString& Path) const;
    void HandleVolumeMounted(const QString& Path);
    void HandleVolumeUnmounted(const QString& Path);
    // Removes Path when it is an empty folder that this program made to mount into.
    void RemoveMadeMountFolder(const QString& Path);
    // Volume events that came while a mount or unmount ran, handled once it has ended.
    struct THeldVolumeEvent {
        bool Mounted = false;
        QString Path;
    };
    QList<THeldVolumeEvent> HeldVolumeEvents;
    // Keeps the event for later while a mount or unmount runs; false when it is handled now.
    bool HoldVolumeEvent(bool Mounted, const QString& Path);
    void HandleHeldVolumeEvents();
    void HandleWillSleep();
    void HandleDidWake();
    void timerNetworkStatusBlinkTimer();
    // "1 day, 2 hours and 5 minutes"; '' for 0.
    static QString MinutesToText(qint64 Minutes);
    // Local time of the last sleep notice; null before the first.
    QDateTime SleepTime;
    // An entry remembered across a step that lets events run: its identity, and its index for an
    // entry without one.
    using TRememberedShare = QPair<QString, int>;
    // The shares mounted when the computer went to sleep, in list order.
    QList<TRememberedShare> ActiveBeforeSleep;
    // A network change came while one was being handled: it is handled once more afterwards.
    bool NetworkChangePending = false;

    // Status polling (mainunit_polling.cpp).
    void StatusUpdateTimerTimer();
    // True when some share needs the helper's watch list: the same test picks the shares that go
    // on that list, so that a list the helper reports empty is one that was meant to be empty.
    bool NeedsStatusPolling() const;
    // Runs the status timer every SSHStatusFrequency seconds while UseSSHStatusPolling is on, and
    // stops it otherwise. The settings page calls it when either setting changes.
    void ApplyStatusTimerSettings();

    // Mount state, appearance and system details.
    QString RefreshMountStates();
    void ShowOnAllSpaces();
    void MakeTrayIconTemplate();
    QString AppVersionText(bool WithBuild);
    QString AboutVersionLine(int StartYear, const QString& Extra, bool WithCopyright, bool WithBuild);
    void GetOSDetails();
    QString OSDescription(bool WithName, bool WithVersionString, bool WithArch, bool NewLines);

    // Share tree and SSH keys.
    // Rebuilds the tree and selects the entry SelectGUID names; with '' the selected entry stays
    // selected.
    void RebuildShareTree(const QString& SelectGUID);
    void ShowSelectedShareAgain();
    void UpdateSSHKeyLabels();
    // Without a Sender no dialog tells the outcome.
    void btnGenerateSSHKeyClick(QObject* Sender);
    void btnGenerateAndInstallSSHKeyClick();

    // Runs Body as an event handler: nothing it throws leaves the handler; it is logged instead.
    void Guarded(const char* Where, const std::function<void()>& Body) noexcept;
    // Runs Work, guarded as the handler Where, at the outermost level (outermost.h): now when no
    // step waits, else once the step that waits has ended. Work asked for again while it waits
    // runs once.
    void AtOutermostLevel(const char* Where, std::function<void()> Work);
    TOutermostQueue* Outermost = nullptr;

protected:
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    class TMountOperation;
    class TActiveShare;
    class TShareUnderWay;
    // PingHost with the count and time-out of the mount steps, for the server of a share.
    bool PingServer(const QString& Server);
    QString LastAnsweredPing;
    QElapsedTimer LastAnsweredPingClock;
    // Tells that the work under way for the share named MenuName was stopped.
    void ReportMountStopped(const QString& MenuName);
    // A problem of a mount: a dialog when the user asked for the mount, else the log and a
    // notification.
    void TellMountProblem(const QString& Title, const QString& Text);
    // Asks whether to force the unmount of Share that failed with Error; true when the user wants it.
    bool OfferForcedUnmount(const TNetworkShare& Share, const QString& Error);
    void ScheduleQueuedMountOperation();
    void RunQueuedMountOperation();
    // The outermost mount or unmount ended: what waited for it may run.
    void MountOperationsEnded();
    bool QueuedRunScheduled = false;
    // Connects the services' log, notifications and appearance to this window.
    void ConnectServices();
    void DisconnectServices();
    // The entry with this identity now, or nullptr: a routine that let events run finds its
    // share again this way.
    TNetworkShare* ShareOfGUID(const QString& GUID);
    // Its index in Shares, or -1. Passes over all shares look each one up: the answer comes from
    // an index of the GUIDs, made again in one pass whenever the list changed.
    int ShareIndexOfGUID(const QString& GUID);
    // ShareOfGUID, or Last for an entry without identity.
    TNetworkShare* FindAgain(const QString& GUID, TNetworkShare* Last);
    // Every entry, to be found again with RememberedShare after events ran.
    static QList<TRememberedShare> RememberShares(const TNetworkShares& List);
    // The entry now, or nullptr: by identity, or for an entry without one by its index while the
    // entry there still has none.
    TNetworkShare* RememberedShare(const TRememberedShare& Remembered);
    // Components of the event handling that the layout cannot hold.
    void CreateEventComponents();
    // What both volume handlers do first: log, notify, refresh the mount states and the menu, and
    // show the selected share again.
    void ReportVolumeEvent(const QString& LogLine, const QString& Subtitle, const QString& Text,
                           const QString& Path);
    // The helper's part of a status tick: its report read, and acted on.
    void PollHelperStatus();
    // One status of the report, for one share with that server; true when the share was acted on.
    bool ApplySSHStatus(TNetworkShare& Share);
    bool ApplyServerStatus(TNetworkShare& Entry, bool Up);
    void BuildMenuImageLists();
    void CreateComponents();
    // Dialog, once first used, is a file dialog of this window named Name, titled Title and set up
    // by Setup; a folder dialog shows and picks folders only.
    void SetFileDialogFactory(TOnFirstUse<QFileDialog>& Dialog, const char* Name, const QString& Title,
                              std::function<void(QFileDialog*)> Setup);
    void SetFolderDialogFactory(TOnFirstUse<QFileDialog>& Dialog, const char* Name, const QString& Title);
    void CreateTrayMenu();
    void CreateDebugMenu();
    void ConnectHandlers();
    void FormCreate();
    void FormShow();
    void FormHide();
    void FormDestroy();
    void FormKeyDown(Qt::KeyboardModifiers Modifiers);
    void FormKeyUp(Qt::KeyboardModifiers Modifiers);
    void StartInStatusArea();
    // The first step of the running application: what the start leaves until the windows are made
    // (nothing waits before): the helper reached, the mount at start asked for, the preferences
    // window opened where no status area shows the icon.
    void ApplicationStarted();
    bool PreferencesAtStart = false;
    void CreatePreferencesComponents();
    void ConnectPreferencesHandlers();
    void SetUpWindowFrame();
    // Sets one colour of Widget's palette, keeping the rest.
    static void SetTextColour(QWidget* Widget, QPalette::ColorRole Role, const QColor& Colour);
    void CreateNetworkInfoComponents();
    void BuildWiFiImageLists();
    void ConnectNetworkInfoHandlers();
    void ConnectSettingsHandlers();
    void RefreshNetworkInfo();
    void RefreshWiFiInfo();
    void RefreshARPInfo();
    // Runs Refresh unless a refresh of the page is under way.
    void RefreshOnce(void (TfmMain::*Refresh)());
    // A settings-page check box or radio button: its handler runs on every change of its state,
    // also one made from code.
    void OnToggle(QAbstractButton* Box, const char* Where, std::function<void()> Body);
    void cbPrefs_AutoRunClick();
    void cbRevealPasswordProtectChange();
    // Shows Password in clear while Box is ticked, once the administrator check agreed.
    void RevealWhenAuthorized(QCheckBox* Box, QLineEdit* Password);
    // Says why a Reveal box unticked itself: the administrator check said no, or could not be made
    // (CheckError).
    void TellPasswordStaysHidden(const QString& CheckError);
    void cbPasswordForPreferencesChange();
    void cbPasswordForQuitChange();
    void cbPrefs_SSHStatusPollingChange();
    // What the share editor shows of UseSSHStatusPolling.
    void ShowStatusPollingSetting();
    void sePrefs_SSHStatusPollingChange();
    void rbPrefs_DefaultMountChange();
    void cbPrefs_MenuName_AutoMenuNameChange();
    void edPrefs_DefaultCustomMountPointChange();
    void btnPrefs_SelectDefaultMountpointFolderClick();
    // Returns the fonts of the polling setting to normal once it has been found.
    void UnmarkPollingSetting();
    void RefuseControlCharacters(QLineEdit* Edit);
    void CreateShareEditorComponents();
    void ConnectShareTreeHandlers();
    void ConnectShareEditorHandlers();
    void ConnectAdvancedShareHandlers();
    void ConnectSSHKeyHandlers();
    // Share tree and editor internals.
    void BuildTreeImageLists();
    int TreeImageIndex(const TNetworkShare& Share) const;
    void SetNodeImage(QTreeWidgetItem* Node, const TNetworkShare& Share);
    void SetShareButtonState(QWidget* Button, bool Enabled);
    bool RefuseListCommand();
    // What a change refused while a share is mounted or unmounted tells the user.
    void TellMountingBusy();
    bool ConnectionRefusalPending = false;
    void MoveSelectedShare(int Step);
    void tvDefinedSharesChange(QTreeWidgetItem* Node);
    void tvDefinedSharesSelectionChanged();
    void tvDefinedSharesClick(const QPoint& Position);
    void edMenuLabelChange();
    void cbActiveChange();
    void cbMenuName_AutonameChange();
    void cbMountTypeChange();
    void edServerURLChange();
    void cbServerPathChange(QLineEdit* Edit);
    void cbServerPathExit(QLineEdit* Edit);
    void cbServerPathDropDown();
    void cbServerPathCloseUp();
    void edOptionsChange(QLineEdit* Edit, QString TNetworkShare::*Field);
    void ChangeMountPathType();
    void btnBrowseMountpointClick();
    void edPasswordChange();
    void cbRevealPasswordChange();
    void cbFallbackServerChange();
    void cbAutoMountOnAppearChange();
    void cbWakeOnLANChange();
    void edWakeOnLANPortChange();
    void edWakeOnLANPortExit();
    void edMACAddressChange(QLineEdit* Field);
    void edBroadcastIPnumberChange();
    bool EnterMACAddressKeyPress(QLineEdit* Field, QChar Key);
    bool edBroadcastIPnumberKeyPress(QLineEdit* Field, QChar Key);
    void btnPasteMACClick();
    void btnBroadcastIPPasteClick();
    void btnDefaultBroadcastIPClick();
    void btnDefaultIPPortClick();
    void btnDetectMACClick();
    void btnTestWOLClick();
    void btnBrowseScriptClick();
    void btnTestScriptClick();
    void lblAdvOptions_PollingClick();
    void lblWarning_ExplainClick();
    void tsAdvancedShareSettingsShow();
    void tsBasicShareSettingsShow();
    QList<QLineEdit*> MACFields() const;
    QList<QLineEdit*> BroadcastFields() const;
    // Writes PrefsIni (when something was written) and releases it; false when the write failed.
    // Written gets the bytes written.
    bool ReleasePrefsIni(QString* ErrorText = nullptr, QByteArray* Written = nullptr);
    // Rewrites the local file to hold only the Location section.
    void WriteLocationOnly();
    void ShowPreferencesInControls();
    QString StoredCredential(const QString& GUID, const char* Key, const QString& Value);
    void WriteApplicationKeys(TIniFile& Ini);
    // The keys of one share section, in the order written, with what a save writes: Keys takes
    // each as String, Bool or Integer (Key, Value).
    template <typename TKeys> void WriteShareKeys(TKeys& Keys, const TNetworkShare& Share);
    // What of the file just read a save would not write back as it was, one line per finding.
    QStringList FindUnreadParts(const TIniFile& AsRead);
    // How much of a preference file a load took in.
    enum class TLoadOutcome {
        Full,
        // Some of it could not be read, or would not be written back as it was.
        Partial,
        // Nothing: the file is missing, refused, unreadable or holds no section.
        Nothing,
    };
    // The load of the preference file in Folder into memory and the settings page.
    TLoadOutcome LoadPreferencesFile(const QString& Folder, const QByteArray* AsFound);
    // After the chosen folder's file could not be read in full (Chosen says how much was): its local
    // copy is loaded instead when it can be, and the user is told; otherwise what the local copy
    // holds is kept as found before a save replaces it.
    void LoadLocalCopyInstead(TLoadOutcome Chosen);
    // Notes the local copy of the chosen folder's file as it is now, for KeepChangedElsewhere.
    void RememberLocalCopy();
    // A preference file as a notification names it: its name, and which copy it is while the
    // chosen folder is in use; never its folder.
    QString NoticeName(const QString& File) const;
    // Keeps File (whose checked form is Target) as found before anything replaces it, when its
    // load could not read it in full. False (logged and told) when that failed: File must then
    // stay as it is.
    bool KeepUnreadCopy(const QString& File, const TConfigFile& Target);
    // The same when someone else changed File since it was loaded or saved here.
    bool KeepChangedElsewhere(const QString& File, const TConfigFile& Target);
    // What a save of File now saw in it, for KeepChangedElsewhere.
    void RememberPrefsFile(const QString& File, const QString& Path, const QByteArray& Data);
    // Something that befell a preference file: a log line, a line in the system log (after
    // "DROVANA: ") and a notification.
    void TellAboutPrefsFile(const QString& LogLine, const QString& SystemLine, const QString& Subtitle,
                            const QString& Text);
    // Reads nothing more of File in this run and saves nothing over it; logged and told. Brief is
    // Reason without the names of other files.
    void RefusePrefsFile(const QString& File, const QString& Reason, const QString& Brief);
    // True, logged and told, when nothing may be written over File now.
    bool SaveRefused(const QString& File, const TConfigFile& Target);
    void RemoveLeftovers();
    // Refuses, telling the user, when a mount or unmount is under way.
    bool RefusedWhileMounting(const QString& Title, const QString& Text);
    TNetworkShareType ReadShareType(const QString& Section, TNetworkShareType Default);
    QString ReadCredential(const QString& Section, const QString& GUID, const char* Key);
    // The cipher of the preference file's enciphered values, under the current CipherKey.
    const TStringCipher& PrefsCipher();
    void AttachCustomPrefsLocationChange();
    void DetachCustomPrefsLocationChange();
    int LogLineCount() const;
    void DeleteFirstLogLine();
    // A slot for a signal: runs Body as the handler Where, guarded.
    std::function<void()> Handler(const char* Where, std::function<void()> Body);
    // Handler for a button whose work waits for the outside world: a click while that work still
    // runs is ignored.
    std::function<void()> OneAtATime(const char* Where, std::function<void()> Body);
    // Handler for a command that changes the share list or the preference file: it runs at the
    // outermost level. A Body that refuses itself while a mount or unmount runs (RefusesWhileMounting)
    // runs at once then, so that the user is told at once.
    std::function<void()> OutermostHandler(const char* Where, std::function<void()> Body,
                                           bool RefusesWhileMounting = false);
    // The quit path: the helper told, the observers removed, the preferences saved once, the event
    // loop ended. Runs once, at the outermost level.
    void RunQuitPath();
    bool InQuitPath = false;
    // Saves asked for while a step waited, merged into one.
    bool SaveWanted = false;
    bool SaveUpdatesHelper = false;
    void RunWantedSave();
    QSet<const char*> RunningClicks;

public:
    // Components of the window that are not controls.
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayMenu = nullptr;
    QAction* TrayMenu_Separator = nullptr;
    QAction* TrayMenu_AutoMount = nullptr;
    QAction* TrayMenu_Preferences = nullptr;
    QMenu* TrayMenu_HelpAndAboutSubmenu = nullptr;
    QAction* TrayMenu_Help = nullptr;
    QAction* TrayMenu_AdminSeparator = nullptr;
    QAction* TrayMenu_Admin = nullptr;
    QAction* TrayMenu_About = nullptr;
    QAction* TrayMenu_QuitSeparator = nullptr;
    QAction* TrayMenu_Quit = nullptr;

    QMenu* DebugMenu = nullptr;
    QAction* dbMenu_ClearLog = nullptr;
    QAction* dbMenu_CopyLog = nullptr;
    QAction* dbMenu_ShowActiveShares = nullptr;
    QAction* dbMenu_HelpertoolList = nullptr;
    QAction* dbMenu_DumpSelectedShareInfo = nullptr;
    QAction* dbMenu_DumpAllShareInfo = nullptr;
    QAction* dbMenu_SavePreferences = nullptr;

    QTimer* StatusUpdateTimer = nullptr;
    QTimer* timerNetworkStatusBlink = nullptr;
    // Runs ReleaseUnusedMemory once things have been quiet for a moment after a burst of work
    // (start-up, the menu or the window opened or closed).
    QTimer* MemoryReleaseTimer = nullptr;
    void ReleaseMemorySoon();
    // The dynamic-store watcher: lives from StartNetworkWatcher to StopNetworkWatcher.
    TNetworkWatcher* NetworkWatcher = nullptr;
    TOnFirstUse<QFileDialog> SelectMountpointDirectoryDialog;
    TOnFirstUse<QFileDialog> SelectDirectoryDialog;
    TOnFirstUse<QFileDialog> BackupSettingsDialog;
    TOnFirstUse<QFileDialog> RestoreSettingsDialog;
    TOnFirstUse<QFileDialog> SelectCustomMountpointDialog;

private:
    // What one share item of the status-bar menu shows; each item made carries its own. An item
    // whose description is unchanged is kept at a rebuild: the desktop's status area is told about
    // each item that changes.
    struct TTrayMenuEntry {
        enum TKind { mkLine, mkHeader, mkShare } Kind = mkShare;
        QString Caption;
        int Tag = -1;
        QString ShareGUID;
        QIcon Icon;
        // A mounted share has a submenu: reveal (not for SSH) and unmount or close.
        bool Mounted = false;
        bool SSH = false;
        // What runs or waits for the share (MountActivityOf); '' for nothing.
        QString Activity;
        QIcon RevealIcon;
        QIcon UnmountIcon;
        bool operator==(const TTrayMenuEntry& Other) const;
    };
    QList<TTrayMenuEntry> WantedTrayMenuEntries();
    QAction* NewTrayMenuShareItem(const TTrayMenuEntry& Entry);
    // The items of the sub-menu of a share item, made when it is about to be shown.
    void FillTrayMenuShareSubmenu(QMenu* Submenu, const TTrayMenuEntry& Entry);
    void BuildTrayMenuItems();
    // The handler of a click on the share item (or sub-item) Item: Click, given the item.
    std::function<void()> TrayItemClick(const char* Where, QAction* Item, void (TfmMain::*Click)(QObject*));
    // Takes a share item out of the menu; it is deleted with its sub-menu once no click of theirs
    // is being handled.
    void DropTrayMenuItem(QAction* Item);
    static void DeleteTrayMenuItem(QAction* Item);
    // Set while the share items do not show the list as it is: they are made again when the menu
    // opens.
    bool TrayMenuStale = true;
    // From the menu's aboutToShow to its aboutToHide: changes of the list reach the items at once.
    bool TrayMenuOpen = false;
    // The items whose clicks are being handled, innermost last, and the items taken out of the
    // menu meanwhile.
    QList<QAction*> TrayItemsClicked;
    QList<QPointer<QAction>> RetiredTrayItems;

signals:
    // The helper answered after the start had gone on without it: its version can be asked now.
    void HelperReached();

private:
    // Stored values that could not be deciphered, by share GUID and key: written back as they were
    // read as long as the field still holds that text.
    QHash<QString, QString> UndecipheredValues;
    // The same for the password block, with the protection settings it was read under.
    QString UndecipheredSecretSauce;
    bool SecretSauceFlagsAtLoad[2] = {false, false};
    QString SecretSauceAppPasswordAtLoad;
    // After a restore the ".bak" files hold the replaced preferences, and the save that follows
    // must not put the restored file there instead.
    bool KeepBackupsOnNextSave = false;
    // Preference files that their load could not read in full, by path, with the bytes found
    // (none when the file could not be read at all): each is kept once before a save replaces it.
    struct TUnreadFile {
        QByteArray Data;
        bool Readable = false;
    };
    QHash<QString, TUnreadFile> UnreadFiles;
    // Preference files that their load refused (a link in a chosen folder, another user's file, a
    // pipe), by path, with the reason: nothing is saved over them in this run.
    struct TRefusal {
        QString Reason;
        // Without the names of other files, for a notification.
        QString Brief;
    };
    QHash<QString, TRefusal> RefusedPrefsFiles;
    // Preference files whose load in this run could not read them in full: the ".bak" beside
    // each, while it holds shares, is the last complete version, and no save of this run
    // replaces it.
    QSet<QString> BackupsKeptThisRun;
    // For ShareIndexOfGUID: where each GUID stood in Shares when the index was last made.
    QHash<QString, int> ShareIndexByGUID;
    // The effective file, and the local copy of a file in the chosen folder, as last loaded or
    // saved here, by path, to tell whether someone else changed them.
    struct TPrefsFileSeen {
        bool Existed = false;
        QByteArray Digest;
        qint64 Size = 0;
        QDateTime Modified;
    };
    QHash<QString, TPrefsFileSeen> PrefsFileSeen;
    // The share section each entry of Shares was loaded from, and the first share number missing
    // below the last one loaded (0 for none): shares are the sections present, numbered anew.
    QStringList LoadedShareSections;
    int MissingShareNumber = 0;
    // Why the older three-file layout could not be merged at start; while the local file is
    // missing because of it, nothing is written there, so the next start tries again.
    QString OldLayoutMergeError;
    // Building a key schedule costs more than enciphering a value, so it is made once per key.
    std::unique_ptr<TStringCipher> PrefsCipherObject;
    QString PrefsCipherKey;
    QMetaObject::Connection CustomPrefsLocationConnection;
    bool ShownBefore = false;
    // Applying the appearance sets colours of the window's controls, which must not start it again.
    bool ApplyingAppearance = false;
};

// Counts a mount or unmount under way for as long as it runs; nests. The outermost one gives the
// work a wait group of its own, which "Stop Mounting" stops, and once it ends the next request
// that waited for it runs.
class TfmMain::TMountOperation {
public:
    explicit TMountOperation(TfmMain& AMain) : Main(AMain) {
        if (Main.MountOperationsInProgress++ == 0)
            Main.MountWaitGroup = NewWaitGroup();
        Scope.emplace(Main.MountWaitGroup);
    }
    ~TMountOperation() {
        Scope.reset();
        if (--Main.MountOperationsInProgress == 0)
            Main.MountOperationsEnded();
    }
    TMountOperation(const TMountOperation&) = delete;
    TMountOperation& operator=(const TMountOperation&) = delete;

private:
    TfmMain& Main;
    std::optional<TWaitGroupScope> Scope;
};
