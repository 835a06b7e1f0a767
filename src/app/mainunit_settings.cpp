/*
 * Wires each control of the settings page to its handler in one pass, mostly through small tables
 * that pair a control with the global, the NewShareDefaults member or the window field it sets, so
 * that one lambda serves every row. ConnectSettingsHandlers has to run before the load sets the
 * controls, because the load relies on these handlers to carry values onward; it also installs the
 * default administrator check and styles the explanation labels. Two handlers check with the
 * system instead of trusting the box. The login-item box is set back to what adding or removing
 * the entry achieved. Revealing the menu password first calls IsAdminAuthorized, whose error text
 * comes back through AdminCheckError.
 */
#include "mainunit.h"

#include "adminauthorization.h"
#include "eventhook.h"
#include "mactools.h"
#include "mounttools.h"
#include "shellquote.h"
#include "systemtools.h"
#include "vrx_ModalSheetDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

// The application settings page: every control writes its setting at once (the file is written
// when the window is hidden), the new-share defaults into both the settings globals that new
// shares start from and NewShareDefaults that the file keeps. The load sets the controls from
// code, and their handlers run then too, so loaded values reach the timer, the menu and the login
// item the same way.

namespace {

// Waits while the administrator types the password.
constexpr int AdminCheckTimeoutMs = 10 * 60 * 1000;
// Grey text colour and pixel size given to the three explanation labels below their settings.
const QColor ExplanationColour(128, 128, 128);
constexpr int ExplanationPixelSize = 11;

} // namespace

void TfmMain::OnToggle(QAbstractButton* Box, const char* Where, std::function<void()> Body) {
    connect(Box, &QAbstractButton::toggled, this, Handler(Where, std::move(Body)));
}

void TfmMain::ConnectSettingsHandlers() {
    // A check already placed in IsAdminAuthorized is kept; only an empty one gets the default, so
    // RevealWhenAuthorized always has something to call after this runs.
    if (!IsAdminAuthorized)
        IsAdminAuthorized = [this] { return AdminCheckThroughPolkit(); };

    // The palette and font are copied, changed and set back, since a label's palette() and font()
    // return values rather than references.
    for (QLabel* Label : {lblPingBeforeMountExplain, lblSSHPollingExplain, lblRemountExplain}) {
        QPalette Palette = Label->palette();
        Palette.setColor(QPalette::WindowText, ExplanationColour);
        Label->setPalette(Palette);
        QFont Font = Label->font();
        Font.setPixelSize(ExplanationPixelSize);
        Label->setFont(Font);
    }
    // Masked with "*" whatever the desktop's style uses.
    edPasswordProtect->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    SetFolderDialogFactory(SelectCustomMountpointDialog, "SelectCustomMountpointDialog",
                           QStringLiteral("Select Default Custom Moinpoints Directory"));

    // ---- Defaults for new shares
    connect(cbPrefs_DefaultShareType, &QComboBox::currentIndexChanged, this,
            Handler("cbPrefs_DefaultShareTypeChange", [this] {
                const int Index = cbPrefs_DefaultShareType->currentIndex();
                if (Index < 0 || Index >= ChoosableShareTypeCount)
                    return;
                DefaultShareType = TNetworkShareType(Index);
                NewShareDefaults.ShareType = DefaultShareType;
            }));
    // One row per new-share default box: the settings global and the TShareDefaults member it
    // mirrors, so that one lambda keeps both in step.
    struct TDefaultBox {
        QCheckBox* Box;
        const char* Where;
        bool* Global;
        bool TShareDefaults::*Member;
    };
    const TDefaultBox DefaultBoxes[] = {
        {cbPrefs_DefaultEnabled, "cbPrefs_DefaultEnabledChange", &DefaultEnabledInMenu,
         &TShareDefaults::Enabled},
        {cbPrefs_MenuName_MountType, "cbPrefs_MenuName_MountTypeChange", &DefaultAutoNameType,
         &TShareDefaults::AutoLabel_MountType},
        {cbPrefs_MenuName_RemotePath, "cbPrefs_MenuName_RemotePathChange", &DefaultAutoNamePath,
         &TShareDefaults::AutoLabel_RemotePath},
        {cbPrefs_MenuName_ServerName, "cbPrefs_MenuName_ServerNameChange", &DefaultAutoNameServerName,
         &TShareDefaults::AutoLabel_ServerName},
        {cbPrefs_MenuName_WOL, "cbPrefs_MenuName_WOLChange", &DefaultAutoNameWOL,
         &TShareDefaults::AutoLabel_WakeOnLAN},
        {cbPrefs_PingFirst, "cbPrefs_PingFirstChange", &DefaultPingFirst, &TShareDefaults::Default_PingFirst},
    };
    // Each lambda captures its row by value, so it stays valid after the local DefaultBoxes array
    // goes out of scope when this method returns.
    for (const TDefaultBox& Entry : DefaultBoxes)
        OnToggle(Entry.Box, Entry.Where, [this, Entry] {
            *Entry.Global = Entry.Box->isChecked();
            NewShareDefaults.*Entry.Member = Entry.Box->isChecked();
        });
    OnToggle(cbPrefs_MenuName_AutoMenuName, "cbPrefs_MenuName_AutoMenuNameChange",
             [this] { cbPrefs_MenuName_AutoMenuNameChange(); });
    for (QRadioButton* Button : {rbPrefs_DefaultMountInVolumes, rbPrefs_DefaultReplacesVolumes})
        OnToggle(Button, "rbPrefs_DefaultMountChange", [this] { rbPrefs_DefaultMountChange(); });
    RefuseControlCharacters(edPrefs_DefaultMenuName);
    connect(edPrefs_DefaultMenuName, &QLineEdit::textChanged, this,
            Handler("edPrefs_DefaultMenuNameChange", [this] {
                if (HasControlCharacter(edPrefs_DefaultMenuName->text()))
                    return;
                DefaultMenuName = edPrefs_DefaultMenuName->text();
                NewShareDefaults.MenuLabel = DefaultMenuName;
            }));
    RefuseControlCharacters(edPrefs_DefaultCustomMountPoint);
    connect(edPrefs_DefaultCustomMountPoint, &QLineEdit::textChanged, this,
            Handler("edPrefs_DefaultCustomMountPointChange",
                    [this] { edPrefs_DefaultCustomMountPointChange(); }));
    connect(btnPrefs_SelectDefaultMountpointFolder, &QToolButton::clicked, this,
            Handler("btnPrefs_SelectDefaultMountpointFolderClick",
                    [this] { btnPrefs_SelectDefaultMountpointFolderClick(); }));

    // ---- Application settings
    struct TSettingBox {
        QAbstractButton* Box;
        const char* Where;
        bool TfmMain::*Field;
        bool Inverted;
    };
    // The two reveal radio buttons write the same field, one of them inverted. Ticking Content
    // gives true != false = true, and Location untoggling at the same moment gives false != true =
    // true. Both handlers therefore agree whichever button fires last.
    const TSettingBox SettingBoxes[] = {
        {cbPrefs_Notifications, "cbPrefs_NotificationsChange", &TfmMain::ShowNotifications, false},
        {cbFilterMountNotifications, "cbFilterMountNotificationsChange", &TfmMain::FilterNotifications,
         false},
        {cbPrefs_SuccessfilPingRequired, "cbPrefs_SuccessfilPingRequiredChange",
         &TfmMain::SuccessFullPingRequired, false},
        {cbPrefs_QuickUnmount, "cbPrefs_QuickUnmountChange", &TfmMain::QuickUnmount, false},
        {cbPrefs_RemountAfterSleep, "cbPrefs_RemountAfterSleepChange", &TfmMain::RemountOnWakeup, false},
        {cbPrefs_RestoreWindowPosition, "cbPrefs_RestoreWindowPositionChange",
         &TfmMain::RestoreWindowPosition, false},
        {rbRevealInFinder_Location, "rbRevealInFileManager_LocationChange",
         &TfmMain::RevealInFinderShowContent, true},
        {rbRevealInFinder_Content, "rbRevealInFileManager_ContentChange", &TfmMain::RevealInFinderShowContent,
         false},
    };
    for (const TSettingBox& Entry : SettingBoxes)
        OnToggle(Entry.Box, Entry.Where,
                 [this, Entry] { this->*Entry.Field = Entry.Box->isChecked() != Entry.Inverted; });
    // The tray menu is rebuilt at once so that the separator line appears or disappears without
    // waiting for another change.
    OnToggle(cbMenuGroupHasHorizontallLine, "cbMenuGroupHasHorizontallLineChange", [this] {
        MenuGroupHasHorizontalLine = cbMenuGroupHasHorizontallLine->isChecked();
        UpdateTrayMenu();
    });
    OnToggle(cbPrefs_SSHStatusPolling, "cbPrefs_SSHStatusPollingChange",
             [this] { cbPrefs_SSHStatusPollingChange(); });
    // lblAdvOptions_PollingClick bolds this box and moves focus to it; leaving the box calls
    // UnmarkPollingSetting. Returning false lets the box handle the focus event as usual.
    new TEventHook(cbPrefs_SSHStatusPolling, [this](QEvent* Event) {
        if (Event->type() == QEvent::FocusOut)
            Guarded("cbPrefs_SSHStatusPollingExit", [this] { UnmarkPollingSetting(); });
        return false;
    });
    connect(sePrefs_SSHStatusPolling, &QSpinBox::valueChanged, this,
            Handler("sePrefs_SSHStatusPollingChange", [this] { sePrefs_SSHStatusPollingChange(); }));
    // The attempts count is only stored here; nothing else is updated when it changes.
    connect(seMountOnAppear_Attempts, &QSpinBox::valueChanged, this,
            Handler("seMountOnAppear_AttemptsChange",
                    [this] { MountOnAppear_Attempts = seMountOnAppear_Attempts->value(); }));
    OnToggle(cbPrefs_AutoRun, "cbPrefs_AutoRunClick", [this] { cbPrefs_AutoRunClick(); });

    // ---- Password protection of the menu
    OnToggle(cbPasswordForPreferences, "cbPasswordForPreferencesChange", [this] {
        PasswordForPreferences = cbPasswordForPreferences->isChecked();
        UpdateTrayMenuProtection();
    });
    OnToggle(cbPasswordForQuit, "cbPasswordForQuitChange", [this] {
        PasswordForQuit = cbPasswordForQuit->isChecked();
        UpdateTrayMenuProtection();
    });
    // The password is stored enciphered, so any character may stand in it.
    connect(edPasswordProtect, &QLineEdit::textChanged, this,
            Handler("edPasswordProtectChange", [this] { AppPassword = edPasswordProtect->text(); }));
    OnToggle(cbRevealPasswordProtect, "cbRevealPasswordProtectChange",
             [this] { cbRevealPasswordProtectChange(); });
}

// The four parts that make up an automatic menu name can only be changed while automatic naming is
// on; unticking it greys them but keeps their values.
void TfmMain::cbPrefs_MenuName_AutoMenuNameChange() {
    DefaultAutoMenuName = cbPrefs_MenuName_AutoMenuName->isChecked();
    NewShareDefaults.AutoLabel = DefaultAutoMenuName;
    for (QCheckBox* Part : {cbPrefs_MenuName_MountType, cbPrefs_MenuName_RemotePath,
                            cbPrefs_MenuName_ServerName, cbPrefs_MenuName_WOL})
        Part->setEnabled(DefaultAutoMenuName);
}

// Connected to both radio buttons, which both fire on a switch. Each call reads the InVolumes
// state rather than the sender, so the two calls give the same result, and the custom mount point
// can be edited only when Volumes is not chosen.
void TfmMain::rbPrefs_DefaultMountChange() {
    const bool InVolumes = rbPrefs_DefaultMountInVolumes->isChecked();
    edPrefs_DefaultCustomMountPoint->setEnabled(!InVolumes);
    DefaultUseVolumes = InVolumes;
    NewShareDefaults.Default_UseVolumes = InVolumes;
}

// Text with a control character is ignored, leaving both stored values as they were.
void TfmMain::edPrefs_DefaultCustomMountPointChange() {
    const QString Text = edPrefs_DefaultCustomMountPoint->text();
    if (HasControlCharacter(Text))
        return;
    DefaultCustomMountPath = Text;
    // The load shows the stored folder as an absolute path; the file keeps the way it was written
    // ("~/Mountpoints/" stays valid for another home folder) as long as it names that folder.
    if (AbsolutePath(NewShareDefaults.CustomMountPath) != Text)
        NewShareDefaults.CustomMountPath = Text;
}

// The dialog opens at the folder now in the field, or at the home folder when that text is not an
// existing directory.
void TfmMain::btnPrefs_SelectDefaultMountpointFolderClick() {
    const QString Current = AbsolutePath(edPrefs_DefaultCustomMountPoint->text());
    SelectCustomMountpointDialog->setDirectory(QFileInfo(Current).isDir() ? Current : QDir::homePath());
    if (ExecModalDialog(*SelectCustomMountpointDialog.get()) != QDialog::Accepted)
        return;
    const QStringList Chosen = SelectCustomMountpointDialog->selectedFiles();
    // A cancelled dialog, an empty selection or a selection that is not a directory leaves the
    // field untouched.
    if (Chosen.isEmpty() || !QFileInfo(Chosen.first()).isDir())
        return;
    QString Folder = Chosen.first();
    // A trailing "/" is added, so picking "/Volumes/x" shows "/Volumes/x/". Setting the text runs
    // the field's textChanged handler, which stores the value.
    if (!Folder.endsWith(QLatin1Char('/')))
        Folder += QLatin1Char('/');
    edPrefs_DefaultCustomMountPoint->setText(Folder);
}

// The field is set first, because ApplyStatusTimerSettings and ShowStatusPollingSetting both read
// UseSSHStatusPolling.
void TfmMain::cbPrefs_SSHStatusPollingChange() {
    UseSSHStatusPolling = cbPrefs_SSHStatusPolling->isChecked();
    ApplyStatusTimerSettings();
    ShowStatusPollingSetting();
}

void TfmMain::ShowStatusPollingSetting() {
    // Automatic mounting on appearance depends on polling, so its box and explanation are greyed
    // while polling is off.
    cbAutoMountOnAppear->setEnabled(UseSSHStatusPolling);
    lblAutoMountOnAppearExplain->setEnabled(UseSSHStatusPolling);
    // Beside the share tree: there while polling is on, grey until a poll runs.
    SetOptionLabelState(lblAdvOptions_Polling, UseSSHStatusPolling, false);
}

void TfmMain::sePrefs_SSHStatusPollingChange() {
    SSHStatusFrequency = sePrefs_SSHStatusPolling->value();
    // A running timer starts its next interval now, with the new length.
    ApplyStatusTimerSettings();
}

// LoginItem is whether the entry exists afterwards. Unticking when RemoveLoginItem fails gives
// !false = true, which differs from Wanted (false), so the failure is logged and the box is ticked
// again.
void TfmMain::cbPrefs_AutoRunClick() {
    const bool Wanted = cbPrefs_AutoRun->isChecked();
    const bool LoginItem = Wanted ? AddLoginItem() : !RemoveLoginItem();
    if (LoginItem != Wanted)
        AddToLog(Wanted ? QStringLiteral("Unable to start Drovana at login: the autostart entry could not be "
                                         "written")
                        : QStringLiteral("Unable to stop Drovana from starting at login: the autostart entry "
                                         "could not be removed"),
                 true);
    // The box shows what the desktop will do, not what was asked for.
    {
        // Signals are blocked while the box is corrected, so this handler is not run again by its
        // own setChecked.
        const QSignalBlocker Quiet(cbPrefs_AutoRun);
        cbPrefs_AutoRun->setChecked(LoginItem);
    }
    // AutoRun is read back from the box, so it matches the corrected state rather than the
    // request.
    AutoRun = cbPrefs_AutoRun->isChecked();
}

void TfmMain::cbRevealPasswordProtectChange() {
    RevealWhenAuthorized(cbRevealPasswordProtect, edPasswordProtect);
}

// Reveals only when the box was ticked and a check exists and returns true. With no check
// installed, Allowed stays false and the password stays masked.
void TfmMain::RevealWhenAuthorized(QCheckBox* Box, QLineEdit* Password) {
    const bool Wanted = Box->isChecked();
    bool Allowed = false;
    QString CheckError;
    if (Wanted && IsAdminAuthorized) {
        // The error is cleared before the check and copied right after it, so a message from an
        // earlier check is never reported for this one.
        AdminCheckError.clear();
        Allowed = IsAdminAuthorized();
        CheckError = AdminCheckError;
    }
    if (Allowed) {
        Password->setEchoMode(QLineEdit::Normal);
    } else {
        // Unticking runs the box's handler once more, which ends here too.
        Box->setChecked(false);
        Password->setEchoMode(QLineEdit::Password);
    }
    // The system's dialog had the focus.
    if (isVisible()) {
        raise();
        activateWindow();
    }
    // Only a refused request is reported. The re-entrant call from setChecked(false) has Wanted
    // false, so the user is told once.
    if (Wanted && !Allowed)
        TellPasswordStaysHidden(CheckError);
}

void TfmMain::TellPasswordStaysHidden(const QString& CheckError) {
    // An empty CheckError means the check ran and did not authorise; a non-empty one means it
    // could not run, and its text is put in brackets.
    const QString Why =
        CheckError.isEmpty()
            ? QStringLiteral("Showing a stored password needs an administrator's password, and it was not "
                             "given.")
            : QStringLiteral("Showing a stored password needs an administrator's password, and the "
                             "system could not ask for one (") +
                  CheckError + QStringLiteral(").");
    // The reason goes both to the log and to a warning sheet on this window.
    AddToLog(QStringLiteral("Password not shown: ") + Why, true);
    ShowSheetMessage(ApplicationTitle(), QStringLiteral("The password stays hidden.\n") + Why, mtWarning,
                     this);
}

// The default IsAdminAuthorized. It waits up to AdminCheckTimeoutMs (ten minutes) and leaves the
// error text in AdminCheckError for RevealWhenAuthorized to read. Any error is also logged, and
// the result is Check.Authorized whether or not an error occurred.
bool TfmMain::AdminCheckThroughPolkit() {
    const TAdminAuthorization Check = CheckAdminAuthorization(AdminCheckTimeoutMs);
    AdminCheckError = Check.ErrorText;
    if (!Check.ErrorText.isEmpty())
        AddToLog(QStringLiteral("Administrator check failed (") + Check.ErrorText + QLatin1Char(')'), true);
    return Check.Authorized;
}
