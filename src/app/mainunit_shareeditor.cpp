/*
 * Fills the share editor's basic page from a TNetworkShare and writes each control back into the
 * selected entry as soon as it changes. ShowShareDetails sets every control while UpdatingUI is
 * held, and most handlers connected in ConnectShareEditorHandlers test that flag, so showing an
 * entry does not write its values back into it. Handlers for connection fields get their entry
 * through ConnectionEditShare, which yields nothing while the page is being filled or when
 * RefuseConnectionChange refuses the entry. Some handlers log or change other controls, which may
 * let events run, so cbMountTypeChange and cbFallbackServerChange look the entry up again by its
 * GUID before going on. CreateShareEditorComponents and ConnectShareEditorHandlers set up the
 * dialogs, fonts and connections the rest relies on.
 */
#include "mainunit.h"

#include "eventhook.h"
#include "mounttools_browse.h"
#include "mounttools_routes.h"
#include "scopedflag.h"
#include "sharetreenode.h"
#include "shellquote.h"
#include "vrx_ModalSheetDialog.h"
#include "weblinks.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

// The share editor's basic page: how an entry is shown, and the handlers that write each control
// back into the selected entry at once.

namespace {

// Appended to an automatic menu name when the share wakes its server over LAN. It carries a space
// on each side, and BuildAutoMenuName adds one more before it when the name already has text.
const QString WOLMarker = QStringLiteral(" \u23FB ");
const QString Quote = QStringLiteral("\"");
// Text colour of an option label whose option is off, or of the polling label when polling is not
// active. The "on" colour is not fixed: SetOptionLabelState reads it from lblIsMounted's palette
// each time.
const QColor OffColour(128, 128, 128);

// What the warning panel says, by its number (also the help page's number).
QString WarningText(int Number) {
    // UpdateWarningPanel stores the same number in the label's "Tag" property. Any number without
    // a case gives an empty text, so the panel would then show only the problem text passed with
    // it.
    switch (Number) {
    case 0:
        return QStringLiteral(
                   "Using SSH and an automatically entered password is not the most secure method.\n"
                   "A better alternative is setting up authentication keys and leaving the password "
                   "blank.\n"
                   "Click \"Install SSH Key\" to do so, which requires the Password, but Password "
                   "should be blanked after that.\n"
                   "For more details see: ") +
               SSHKeyLoginHelpPage().toString();
    case 1:
        return QStringLiteral("FTP shares mounted in the desktop's mount folder (through GVfs) can be read "
                              "and written.\n"
                              "With a custom mount path they are mounted for reading only.\n"
                              "For more than reading and writing files please use a dedicated FTP client "
                              "(free - ") +
               QLatin1String(FTPClientWebPage) + QStringLiteral(") or a very good commercial tool.");
    case 2:
        return QStringLiteral("WebDav can be used without SSL (http), however this is not recommended.\n"
                              "Please consider using SSL (https) instead!\n"
                              "Note: Most web-servers will not allow WebDav access without the use of SSL.");
    case 3:
        return QStringLiteral("Your computer does not seem to have FUSE and SSHFS installed (") +
               QLatin1String(SSHFSWebPage) +
               QStringLiteral(
                   ").\nYou can define an SSHFS share, but without these tools installed, SSHFS will "
                   "NOT work.\nTo check if SSHFS is installed, the file \"") +
               SSHFSExecutablePath() + QStringLiteral("\" must exist.");
    case 4:
        return QStringLiteral(
            "GVfs connects to NFS servers from a non-privileged port.\n"
            "To mount over NFS, your server must allow connections from non-privileged ports (export "
            "option \"insecure\"; the server itself listens on TCP/UDP port 2049).\n"
            "Also notice that NFS does NOT use a username/password login.");
    case 5:
        // After what is wrong with the share's custom mount path.
        return QStringLiteral("\nThis share cannot be mounted until a folder is entered (for example "
                              "~/Mountpoints/) or chosen with \"Browse\".");
    default:
        return QString();
    }
}

// The part of a text after its last "/" or "\".
QString LastPart(const QString& Text) {
    const qsizetype Slash = std::max(Text.lastIndexOf(QLatin1Char('/')), Text.lastIndexOf(QLatin1Char('\\')));
    return Text.mid(Slash + 1);
}

// Only ASCII letters, digits, "-", "." and "_" count. A space, "@", "/" or any non-ASCII letter
// does not, so the key hook on edServerURL refuses them as typed keys.
bool IsServerAddressCharacter(QChar C) {
    return (C >= QLatin1Char('A') && C <= QLatin1Char('Z')) ||
           (C >= QLatin1Char('a') && C <= QLatin1Char('z')) ||
           (C >= QLatin1Char('0') && C <= QLatin1Char('9')) || C == QLatin1Char('-') ||
           C == QLatin1Char('.') || C == QLatin1Char('_');
}

bool IsHexDigit(QChar C) {
    return (C >= QLatin1Char('0') && C <= QLatin1Char('9')) ||
           (C >= QLatin1Char('a') && C <= QLatin1Char('f')) ||
           (C >= QLatin1Char('A') && C <= QLatin1Char('F'));
}

// Text that is, or is on its way to be, an IPv6 literal ("fe80::1", "::ffff:192.0.2.1"): a host
// name holds no colon, and "nas:445" is a port typed where it does not belong.
bool IsIPv6LiteralSoFar(const QString& Text) {
    // all_of is true on an empty text, so an empty field counts as an IPv6 literal on its way.
    // "fe80::1" passes, while "nas:445" fails at its first letter "n", which is not a hex digit.
    return std::all_of(Text.begin(), Text.end(), [](QChar C) {
        return IsHexDigit(C) || C == QLatin1Char(':') || C == QLatin1Char('.');
    });
}

// Text as it is after an edit of Before, with only what the edit put in held to what can be typed
// (a host name never begins with "-", which the tools would take for an option; a colon only
// belongs to an IPv6 literal, whose brackets the routes write themselves where they need them).
// What the field held already stays as it was: an address read from the file is not rewritten by
// a key. Caret is where the edit ended.
QString WithInsertionCleaned(const QString& Before, const QString& Text, qsizetype& Caret) {
    // Prefix and Suffix are the lengths of the parts the edit left alone. Suffix is bounded by
    // Shorter - Prefix so that the two never overlap: with Before "aa" and Text "aaa", Prefix is
    // 2, Suffix is 0 and the insertion is the third "a". Example: Before "nas" and a paste of "-a
    // b" in front give Text "-a bnas", Prefix 0 and Suffix 3.
    const qsizetype Shorter = std::min(Before.size(), Text.size());
    qsizetype Prefix = 0;
    while (Prefix < Shorter && Before[Prefix] == Text[Prefix])
        ++Prefix;
    qsizetype Suffix = 0;
    while (Suffix < Shorter - Prefix && Before[Before.size() - 1 - Suffix] == Text[Text.size() - 1 - Suffix])
        ++Suffix;
    QString Inserted;
    // Continuing the example, "-" is dropped because it would begin the text, the space is dropped
    // as no address character, and "ab" is kept, giving "abnas" with Caret 2. Characters already
    // in the prefix or suffix are never tested.
    for (const QChar C : Text.mid(Prefix, Text.size() - Prefix - Suffix))
        if ((IsServerAddressCharacter(C) || C == QLatin1Char(':')) &&
            !(Prefix == 0 && Inserted.isEmpty() && C == QLatin1Char('-')))
            Inserted += C;
    // The colon test looks at the whole resulting text, not just at what was inserted. Typing ":"
    // after "fe80" keeps it, because "fe80:" is hex digits and colons. Typing ":" after "nas"
    // drops it, giving "nas" with Caret 3.
    if (!IsIPv6LiteralSoFar(Text.left(Prefix) + Inserted + Text.right(Suffix)))
        Inserted.remove(QLatin1Char(':'));
    Caret = Prefix + Inserted.size();
    return Text.left(Prefix) + Inserted + Text.right(Suffix);
}

// Drops every code unit below 32 and DEL (127). Everything else is kept, including non-ASCII
// characters.
QString WithoutControlCharacters(const QString& Text) {
    QString Clean;
    for (const QChar C : Text)
        if (C.unicode() >= 32 && C.unicode() != 127)
            Clean += C;
    return Clean;
}

// Backspace always counts as typing. Any other key counts only when its first character is
// printable and neither Ctrl nor Meta is held, so shortcuts such as Ctrl+V reach the edit, and the
// change handler then cleans what they bring in.
bool IsTyped(const QKeyEvent* Key) {
    return Key->key() == Qt::Key_Backspace ||
           (!Key->text().isEmpty() && Key->text().at(0).unicode() >= 32 &&
            Key->text().at(0).unicode() != 127 &&
            !(Key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)));
}

} // namespace

// ---- Components and handlers

void TfmMain::CreateShareEditorComponents() {
    SelectMountpointDirectoryDialog.Then(
        [](QFileDialog* Dialog) { Dialog->setWindowTitle(QStringLiteral("Select Custom Mount Directory")); });
    // The script dialog accepts only an existing file. It also lists hidden entries, but not "."
    // and "..".
    SetFileDialogFactory(OpenScriptDialog, "OpenScriptDialog", QStringLiteral("Select Script File"),
                         [](QFileDialog* Dialog) {
                             Dialog->setFileMode(QFileDialog::ExistingFile);
                             Dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                         });

    QFont Bold = lblIsMounted->font();
    Bold.setBold(true);
    lblIsMounted->setFont(Bold);
    // The option summary labels are shown at a fixed 11 pixels. SetOptionLabelState later changes
    // only their colour and strike-out, not their size.
    for (QLabel* Label : {lblAdvOptions_Ping, lblAdvOptions_WOL, lblAdvOptions_Script,
                          lblAdvOptions_NetworkChange, lblAdvOptions_OnAppear, lblAdvOptions_Polling}) {
        QFont Small = Label->font();
        Small.setPixelSize(11);
        Label->setFont(Small);
    }
    // The stored password is masked with "*" whatever the desktop's style uses.
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    // Text typed into the server path box is never added to its list. The list holds only what
    // cbServerPathDropDown fetched from the server.
    cbServerPath->setInsertPolicy(QComboBox::NoInsert);
    // "Tag" holds the number of the warning shown in the panel. UpdateWarningPanel replaces it
    // each time it shows a warning.
    lblWarning_Explain->setProperty("Tag", 0);
    lblWarningIcon->setText(QStringLiteral("\u26A0\uFE0E"));
    // Needed so the panel paints its own palette background rather than leaving the parent's
    // showing through.
    pnWarning->setAutoFillBackground(true);
}

// The edit refuses control characters, however they arrive (typed, pasted or dropped): a value
// must never break a line of the preference file.
void TfmMain::RefuseControlCharacters(QLineEdit* Edit) {
    // Setting the cleaned text runs textChanged again. The text is then free of control
    // characters, so this handler returns at once. Other handlers on the same signal first see the
    // uncleaned text, which is why each of them checks HasControlCharacter before storing
    // anything. Text set while UpdatingUI is held is left as it is.
    connect(Edit, &QLineEdit::textChanged, this, [this, Edit](const QString& Text) {
        if (UpdatingUI || !HasControlCharacter(Text))
            return;
        Guarded("RefuseControlCharacters", [Edit, &Text] { Edit->setText(WithoutControlCharacters(Text)); });
    });
}

void TfmMain::ConnectShareEditorHandlers() {
    // A lister assigned before this call is kept. The default lists NFS exports for NFS shares and
    // SMB shares for every other kind, one resource per line, with empty lines dropped.
    if (!ListServerResources)
        ListServerResources = [](const TNetworkShare& Share) {
            const QString Lines = Share.ShareType == stNFS ? ListNFSExports(Share) : ListSMBShares(Share);
            return Lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };

    // Every one-line edit of the editor.
    for (QLineEdit* Edit : tsBasicShareSettings->findChildren<QLineEdit*>())
        RefuseControlCharacters(Edit);
    for (QLineEdit* Edit : tsAdvancedShareSettings->findChildren<QLineEdit*>())
        RefuseControlCharacters(Edit);

    // The text fields bound here are connection fields, which a mount under way uses; Connection
    // tells which of the boxes are.
    const auto BindText = [this](QLineEdit* Edit, const char* Where, QString TNetworkShare::*Field) {
        connect(Edit, &QLineEdit::textChanged, this, Handler(Where, [this, Edit, Field] {
                    TNetworkShare* Share = ConnectionEditShare();
                    if (Share && !HasControlCharacter(Edit->text()))
                        Share->*Field = Edit->text();
                }));
    };
    // With Connection false the entry comes straight from SelectedShare, so RefuseConnectionChange
    // is not consulted. This is for options a mount in progress does not read; it still skips the
    // write while the page is being filled.
    const auto BindCheck = [this](QAbstractButton* Box, const char* Where, bool TNetworkShare::*Field,
                                  bool Connection) {
        connect(Box, &QAbstractButton::toggled, this, Handler(Where, [this, Box, Field, Connection] {
                    TNetworkShare* Share =
                        Connection ? ConnectionEditShare() : (UpdatingUI ? nullptr : SelectedShare());
                    if (Share)
                        Share->*Field = Box->isChecked();
                }));
    };
    // Every value the spin box takes, including each step of an arrow click, is stored at once in
    // the entry's int32_t member.
    const auto BindValue = [this](QSpinBox* Spin, const char* Where, int32_t TNetworkShare::*Field) {
        connect(Spin, &QSpinBox::valueChanged, this, Handler(Where, [this, Spin, Field] {
                    if (TNetworkShare* Share = ConnectionEditShare())
                        Share->*Field = Spin->value();
                }));
    };

    // The name is stored on every key, but the tray menu is rebuilt only once editing finishes,
    // not once per key.
    connect(edMenuLabel, &QLineEdit::textChanged, this,
            Handler("edMenuLabelChange", [this] { edMenuLabelChange(); }));
    connect(edMenuLabel, &QLineEdit::editingFinished, this, Handler("edMenuLabelEditingDone", [this] {
                if (!UpdatingUI)
                    UpdateTrayMenu();
            }));
    connect(cbActive, &QCheckBox::toggled, this, Handler("cbActiveChange", [this] { cbActiveChange(); }));
    // All five boxes share one handler, which reads all five boxes each time. The order in which
    // they are toggled therefore makes no difference.
    for (QCheckBox* Box :
         {cbAutoMenuName, cbMenuName_MountType, cbMenuName_RemotePath, cbMenuName_ServerName, cbMenuName_WOL})
        connect(Box, &QCheckBox::toggled, this,
                Handler("cbMenuName_AutonameChange", [this] { cbMenuName_AutonameChange(); }));
    connect(cbMountType, &QComboBox::currentIndexChanged, this,
            Handler("cbMountTypeChange", [this] { cbMountTypeChange(); }));
    connect(cbUseSSL, &QCheckBox::toggled, this, Handler("cbUseSSLChange", [this] {
                if (TNetworkShare* Share = ConnectionEditShare()) {
                    Share->UseSSL = cbUseSSL->isChecked();
                    UpdateWarningPanel(*Share);
                }
            }));
    BindCheck(cbRevealOnMount, "cbRevealOnMountChange", &TNetworkShare::RevealOnMount, false);
    BindCheck(cbAutoMount, "cbAutoMountChange", &TNetworkShare::AutoMount, false);

    // Returning true swallows the key. Backspace, keys that are not typing, and any address
    // character or colon pass through. Pasted or dropped text never comes through here, and
    // edServerURLChange cleans it instead.
    new TEventHook(edServerURL, [](QEvent* Event) {
        if (Event->type() != QEvent::KeyPress)
            return false;
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (!IsTyped(Key) || Key->key() == Qt::Key_Backspace)
            return false;
        // A colon is kept or dropped by the change handler, which sees the whole address.
        const QChar Typed = Key->text().at(0);
        return !IsServerAddressCharacter(Typed) && Typed != QLatin1Char(':');
    });
    connect(edServerURL, &QLineEdit::textChanged, this,
            Handler("edServerURLChange", [this] { edServerURLChange(); }));
    BindValue(seServerPort, "seServerPortChange", &TNetworkShare::Port);
    BindText(edDomain, "edDomainChange", &TNetworkShare::Domain);

    // Both edits write RemotePath through the same handlers. ShowShareDetails shows only one of
    // them for a given kind: the combo for SMB and NFS, the plain edit for the other kinds that
    // have a path.
    QLineEdit* PathCombo = cbServerPath->lineEdit();
    for (QLineEdit* Edit : {PathCombo, edServerPath}) {
        connect(Edit, &QLineEdit::textChanged, this,
                Handler("cbServerPathChange", [this, Edit] { cbServerPathChange(Edit); }));
        connect(Edit, &QLineEdit::editingFinished, this,
                Handler("cbServerPathExit", [this, Edit] { cbServerPathExit(Edit); }));
    }
    // The list is filled as it opens, from what the server offers now.
    new TEventHook(cbServerPath, [this](QEvent* Event) {
        const bool Opens = Event->type() == QEvent::MouseButtonPress ||
                           (Event->type() == QEvent::KeyPress &&
                            (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_F4 ||
                             (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Down &&
                              static_cast<QKeyEvent*>(Event)->modifiers() & Qt::AltModifier)));
        if (Opens)
            Guarded("cbServerPathDropDown", [this] { cbServerPathDropDown(); });
        return false;
    });
    // activated fires when the user picks an item from the list, not when the text is edited.
    connect(cbServerPath, &QComboBox::activated, this,
            Handler("cbServerPathCloseUp", [this] { cbServerPathCloseUp(); }));

    connect(edNFSOptions, &QLineEdit::textChanged, this, Handler("edNFSOptionsChange", [this] {
                edOptionsChange(edNFSOptions, &TNetworkShare::NFSOptions);
            }));
    connect(edSSHFSOptions, &QLineEdit::textChanged, this, Handler("edSSHFSOptionsChange", [this] {
                edOptionsChange(edSSHFSOptions, &TNetworkShare::SSHFSOptions);
            }));
    // Any change to the pair of radio buttons checks or unchecks rbReplacesVolumes.
    // ChangeMountPathType reads rbMountInVolumes itself, so this single signal is enough for both
    // buttons.
    connect(rbReplacesVolumes, &QRadioButton::toggled, this,
            Handler("ChangeMountPathType", [this] { ChangeMountPathType(); }));
    connect(edCustomMountPoint, &QLineEdit::textChanged, this, Handler("edCustomMountPointChange", [this] {
                TNetworkShare* Share = ConnectionEditShare();
                if (!Share || HasControlCharacter(edCustomMountPoint->text()))
                    return;
                Share->CustomMountPath = edCustomMountPoint->text();
                // An SSHFS share left without a folder to mount into says so at once.
                UpdateWarningPanel(*Share);
            }));
    connect(btnBrowseMountpoint, &QPushButton::clicked, this,
            Handler("btnBrowseMountpointClick", [this] { btnBrowseMountpointClick(); }));
    // This box is bound as a connection field, so a mount in progress can refuse the change
    // through RefuseConnectionChange.
    BindCheck(rbCustomPathIsMountDir, "rbCustomPathIsMountDirChange", &TNetworkShare::CustomIsMountPoint,
              true);
    BindCheck(cbLogin, "cbLoginChange", &TNetworkShare::UseLogin, true);
    BindText(edUsername, "edUsernameChange", &TNetworkShare::Username);
    connect(edPassword, &QLineEdit::textChanged, this,
            Handler("edPasswordChange", [this] { edPasswordChange(); }));
    connect(cbRevealPassword, &QCheckBox::toggled, this,
            Handler("cbRevealPasswordChange", [this] { cbRevealPasswordChange(); }));
    connect(cbFallbackServer, &QComboBox::currentIndexChanged, this,
            Handler("cbFallbackServerChange", [this] { cbFallbackServerChange(); }));

    // The ping uses the address currently in the field, which may be ahead of what is stored in
    // the entry.
    connect(btnPingServer, &QPushButton::clicked, this,
            OneAtATime("btnPingServerClick", [this] { btnPingServerClick(edServerURL->text()); }));
    // Both buttons share one handler, which is told which widget was clicked.
    for (QWidget* Opener :
         {static_cast<QWidget*>(btnGotoAdvancedSettings), static_cast<QWidget*>(btnGotoBasicSettings)})
        connect(
            static_cast<QPushButton*>(Opener), &QPushButton::clicked, this,
            Handler("btnChangeSettingsTypeClick", [this, Opener] { btnChangeSettingsTypeClick(Opener); }));
    // A click on an option summary label goes to the same handler as the two buttons, with the
    // label passed as the opener. Returning false leaves the release event to the label as well.
    for (QLabel* Label : {lblAdvOptions_Ping, lblAdvOptions_WOL, lblAdvOptions_Script,
                          lblAdvOptions_NetworkChange, lblAdvOptions_OnAppear})
        new TEventHook(Label, [this, Label](QEvent* Event) {
            if (Event->type() == QEvent::MouseButtonRelease)
                Guarded("btnChangeSettingsTypeClick", [this, Label] { btnChangeSettingsTypeClick(Label); });
            return false;
        });
    for (QLabel* Label : {lblWarning_Explain, lblWarningIcon})
        new TEventHook(Label, [this](QEvent* Event) {
            if (Event->type() == QEvent::MouseButtonRelease)
                Guarded("lblWarning_ExplainClick", [this] { lblWarning_ExplainClick(); });
            return false;
        });
    // One handler serves both tabs and chooses the page's show routine by which page is now
    // current.
    connect(pcShareSettings, &QTabWidget::currentChanged, this, Handler("tsShareSettingsShow", [this] {
                if (pcShareSettings->currentWidget() == tsAdvancedShareSettings)
                    tsAdvancedShareSettingsShow();
                else
                    tsBasicShareSettingsShow();
            }));
}

// ---- Display

void TfmMain::SelectShare(int Index) {
    // With no entry, or an index outside Shares, the six share buttons are turned off and the
    // details shown before stay on screen.
    if (Index < 0 || Index >= Shares.size()) {
        for (QWidget* Button : {static_cast<QWidget*>(btnCopyShare), static_cast<QWidget*>(btnTestShare),
                                static_cast<QWidget*>(btnUnmountShare), static_cast<QWidget*>(btnShareUp),
                                static_cast<QWidget*>(btnShareDown), static_cast<QWidget*>(btnRemoveShare)})
            SetShareButtonState(Button, false);
        return;
    }
    // The details are shown first, because SetShareButtonState calls below set their own states on
    // the test and unmount buttons. Those calls come after ShowShareDetails's calls on the same
    // buttons, so they are the states that remain.
    ShowShareDetails(Shares[Index]);
    const TNetworkShare& Share = Shares[Index];
    const bool IsSeparator = Share.isSeparatorLine || Share.ShareType == stSeparator;
    SetShareButtonState(btnUnmountShare, Share.IsMounted);
    SetShareButtonState(btnTestShare, !Share.IsMounted && Share.ShareType != stUndefined && !IsSeparator);
    for (QWidget* Button : {static_cast<QWidget*>(btnCopyShare), static_cast<QWidget*>(btnShareUp),
                            static_cast<QWidget*>(btnShareDown), static_cast<QWidget*>(btnRemoveShare)})
        SetShareButtonState(Button, true);
}

void TfmMain::ShowShareDetails(TNetworkShare& Share) {
    // UpdatingUI stays held until this function returns. The handlers that each setText and
    // setChecked below triggers therefore return early, and nothing is written back into Share.
    const TScopedFlag Busy(UpdatingUI);
    const TNetworkShareType Type = Share.ShareType;
    const bool IsSeparator = Share.isSeparatorLine;
    lblShareID->setText(QStringLiteral("ID: ") + Share.ShareGUID);

    pnServerDetails->setVisible(!IsSeparator);
    cbActive->setVisible(!IsSeparator);
    btnGotoAdvancedSettings->setVisible(!IsSeparator);
    lblSeparatorExplain->setVisible(IsSeparator);
    lblIsMounted->setVisible(Share.IsMounted && !IsSeparator);
    SetShareButtonState(btnTestShare, !Share.IsMounted && Type != stUndefined && !IsSeparator);
    SetShareButtonState(btnUnmountShare, Share.IsMounted && Type != stUndefined && !IsSeparator);
    // A separator whose name is just the rule shows an empty field. edMenuLabelChange turns an
    // empty separator name back into the bare rule in the tree.
    edMenuLabel->setText(IsSeparator && Share.MenuName == SeparatorRule ? QString() : Share.MenuName);

    // A separator has only a name to edit, so the basic page is shown and everything below is left
    // as it was.
    if (IsSeparator) {
        lblShareDetails->setText(QStringLiteral("Menu Group Details"));
        pcShareSettings->setCurrentWidget(tsBasicShareSettings);
        return;
    }
    lblShareDetails->setText(QStringLiteral("Share Details and Basic Settings"));
    FillFallbackServerList(Share);
    UpdateSSHKeyLabels();
    ShowOptionLabels(Share);

    const bool IsSSH = Type == stSSH;
    const bool IsSSHFS = Type == stSSHFS;
    const bool IsNFS = Type == stNFS;
    cbActive->setChecked(Share.isEnabledInMenu);
    cbActive->setEnabled(Type != stUndefined);
    // Types from stSMB to stUndefined map straight to their combo index. Any value outside that
    // range is shown as stUndefined.
    cbMountType->setCurrentIndex(Type >= stSMB && Type <= stUndefined ? int(Type) : int(stUndefined));
    cbAutoMount->setChecked(Share.AutoMount);
    lblRevealOnMount->setVisible(!IsSSH);
    cbRevealOnMount->setVisible(!IsSSH);
    cbRevealOnMount->setChecked(Share.RevealOnMount);
    edServerURL->setText(Share.URL);
    lblServerPort->setVisible(HasDefaultPort(Type));
    seServerPort->setVisible(HasDefaultPort(Type));
    // A stored port outside the TCP range is shown clamped: 70000 shows as 65535. Because
    // UpdatingUI is held, the clamped value is not stored, so the entry keeps 70000 until the spin
    // box is changed.
    seServerPort->setValue(std::clamp<int32_t>(Share.Port, 0, 65535));
    // Pinging needs an address, and an address that is only "/" is treated as none.
    btnPingServer->setEnabled(!Share.URL.isEmpty() && Share.URL != QLatin1String("/"));
    lblDomain->setVisible(Type == stSMB);
    edDomain->setVisible(Type == stSMB);
    edDomain->setText(Share.Domain);
    lblServerPath->setVisible(!IsSSH && !IsSSHFS);
    // SMB and NFS get the combo whose list comes from the server. The other kinds, except SSH and
    // SSHFS, get the plain edit. Both edits are given the same text.
    cbServerPath->setVisible(Type == stSMB || IsNFS);
    cbServerPath->setEditText(Share.RemotePath);
    edServerPath->setVisible(!(Type == stSMB || IsNFS) && !IsSSH && !IsSSHFS);
    edServerPath->setText(Share.RemotePath);
    lblNFSOptions->setVisible(IsNFS);
    edNFSOptions->setVisible(IsNFS);
    // NFS options apply only to a mount into a custom path, so they cannot be edited while the
    // share mounts in the desktop's mount folder.
    edNFSOptions->setEnabled(IsNFS && !Share.UseVolumes);
    edNFSOptions->setText(Share.NFSOptions);
    lblSSHFSOptions->setVisible(IsSSHFS);
    edSSHFSOptions->setVisible(IsSSHFS);
    edSSHFSOptions->setEnabled(IsSSHFS);
    edSSHFSOptions->setText(Share.SSHFSOptions);
    for (QWidget* Control :
         {static_cast<QWidget*>(lblMountLocation), static_cast<QWidget*>(rbMountInVolumes),
          static_cast<QWidget*>(rbReplacesVolumes), static_cast<QWidget*>(edCustomMountPoint),
          static_cast<QWidget*>(btnBrowseMountpoint)})
        Control->setVisible(!IsSSH);
    edCustomMountPoint->setEnabled(!Share.UseVolumes);
    edCustomMountPoint->setText(Share.CustomMountPath);
    for (QWidget* Control : {static_cast<QWidget*>(lblLoginCaption), static_cast<QWidget*>(cbLogin),
                             static_cast<QWidget*>(lblUsername), static_cast<QWidget*>(edUsername),
                             static_cast<QWidget*>(lblPassword), static_cast<QWidget*>(edPassword),
                             static_cast<QWidget*>(cbRevealPassword)})
        Control->setVisible(!IsNFS);
    cbLogin->setChecked(Share.UseLogin);
    edUsername->setText(Share.Username);
    edPassword->setText(Share.Password);
    // The key button appears only for SSH and SSHFS entries that still hold a password, since
    // installing a key needs that password.
    btnGenerateAndInstallSSHKey->setVisible((IsSSHFS || IsSSH) && !Share.Password.isEmpty());
    cbAutoMenuName->setChecked(Share.autoMenuName);
    cbMenuName_MountType->setChecked(Share.autoNameType);
    cbMenuName_RemotePath->setChecked(Share.autoNamePath);
    cbMenuName_ServerName->setChecked(Share.autoNameServerName);
    cbMenuName_WOL->setChecked(Share.autoNameWOL);
    for (QCheckBox* Part :
         {cbMenuName_MountType, cbMenuName_RemotePath, cbMenuName_ServerName, cbMenuName_WOL})
        Part->setEnabled(Share.autoMenuName);

    // The advanced page.
    cbPingFirst->setChecked(Share.PingFirst);
    cbAutoRunScript->setChecked(Share.AutoRunThisScript);
    edAutoRunScript->setText(Share.AutoRunScript);
    cbAttemptAutoMount->setChecked(Share.AutoMountOnChange);
    cbAutoMountOnAppear->setChecked(Share.AutoMountOnAppear);
    // Mounting on appearance depends on the global SSH status polling setting, so its box is
    // greyed out whenever polling is off.
    cbAutoMountOnAppear->setEnabled(UseSSHStatusPolling);
    lblAutoMountOnAppearExplain->setEnabled(UseSSHStatusPolling);
    lblAutomountOnAppearDisabled->setVisible(Share.AutoMountOnAppearStop);
    cbWakeOnLAN->setChecked(Share.WakeOnLAN);
    pnWakeOnLAN->setEnabled(Share.WakeOnLAN);
    // An address without a ":" leaves the fields as they are: they are emptied first, so that no
    // part of the entry shown before is shown, or stored by the next key, as this entry's.
    for (QLineEdit* Field : MACFields())
        Field->clear();
    SetMACAddressFields(Share.WOLMac);
    SetBroadcastIPFields(Share.WOLBroadcast);
    seWakeOnLANDelay->setValue(Share.WOLDelay);
    // The WOL port is shown as text, and this field is not bound in this file.
    edWakeOnLANPort->setText(QString::number(Share.WOLPort));
    rbCustomPathIsMountDir->setChecked(Share.CustomIsMountPoint);
    rbCustomPathIsMountDir->setEnabled(!Share.UseVolumes);

    // Mount location: SSHFS always mounts into a folder of its own.
    if (IsSSHFS) {
        // Because UpdatingUI is held, checking rbReplacesVolumes here does not change UseVolumes.
        // An entry becomes SSHFS in cbMountTypeChange, and that is where the radio change is
        // stored.
        rbMountInVolumes->setEnabled(false);
        rbMountInVolumes->setText(QStringLiteral(
            "Default mount - mounting in the desktop's mount folder is not supported for SSHFS"));
        rbReplacesVolumes->setText(QStringLiteral("Use custom Path instead of the desktop's mount folder"));
        rbReplacesVolumes->setChecked(true);
    } else {
        rbMountInVolumes->setEnabled(true);
        rbMountInVolumes->setText(QStringLiteral("Default mount (mounts in the desktop's mount folder)"));
        rbReplacesVolumes->setText(
            QStringLiteral("Use custom Path instead of the desktop's mount folder (potentially faster)"));
        (Share.UseVolumes ? rbMountInVolumes : rbReplacesVolumes)->setChecked(true);
    }

    UpdateWarningPanel(Share);
    cbUseSSL->setVisible(Type == stWebDav);
    cbUseSSL->setChecked(Share.UseSSL);

    int Fallback = 0;
    if (!Share.FallbackServerGUID.isEmpty()) {
        const int Found = cbFallbackServer->findData(Share.FallbackServerGUID);
        if (Found > 0)
            Fallback = Found;
    }
    cbFallbackServer->setCurrentIndex(Fallback);
}

void TfmMain::FillFallbackServerList(TNetworkShare& Share) {
    const TScopedFlag Busy(UpdatingUI);
    cbFallbackServer->clear();
    cbFallbackServer->addItem(QStringLiteral("<none>"));
    cbFallbackServer->setCurrentIndex(0);
    // An entry without a kind of its own has no server to fall back from. Its reference is kept
    // all the same: showing an entry never changes it, and the reference is offered again as soon
    // as the entry gets the kind of the server it names.
    if (Share.isSeparatorLine || Share.ShareType == stUndefined || Share.ShareType == stSeparator)
        return;
    for (const TNetworkShare& Other : Shares) {
        // Separators, the entry itself, and shares of a different kind are never offered as a
        // fallback.
        if (Other.isSeparatorLine || Other.ShareGUID == Share.ShareGUID || Other.ShareType != Share.ShareType)
            continue;
        cbFallbackServer->addItem(Other.MenuName, Other.ShareGUID);
        if (Other.ShareGUID == Share.FallbackServerGUID)
            cbFallbackServer->setCurrentIndex(cbFallbackServer->count() - 1);
    }
}

// Each label is greyed and struck out when its option is off. The on-appear label is handled after
// the others because its strike-out is set a second time here.
void TfmMain::ShowOptionLabels(TNetworkShare Share) {
    SetOptionLabelState(lblAdvOptions_Ping, Share.PingFirst);
    SetOptionLabelState(lblAdvOptions_WOL, Share.WakeOnLAN);
    SetOptionLabelState(lblAdvOptions_Script, Share.AutoRunThisScript);
    SetOptionLabelState(lblAdvOptions_NetworkChange, Share.AutoMountOnChange);
    SetOptionLabelState(lblAdvOptions_OnAppear, Share.AutoMountOnAppear);
    // On, but suspended until the share is mounted by hand again.
    if (Share.AutoMountOnAppear && Share.AutoMountOnAppearStop) {
        QFont Font = lblAdvOptions_OnAppear->font();
        Font.setStrikeOut(true);
        lblAdvOptions_OnAppear->setFont(Font);
    }
}

// The polling label works differently from the others: On decides whether it is visible, Active
// decides its colour, and it is never struck out. For every other label, On decides both the
// colour and the strike-out. A null label is ignored.
void TfmMain::SetOptionLabelState(QLabel* Label, bool On, bool Active) {
    if (!Label)
        return;
    const QColor OnColour = lblIsMounted->palette().color(QPalette::WindowText);
    QPalette Palette = Label->palette();
    if (Label == lblAdvOptions_Polling) {
        Palette.setColor(QPalette::WindowText, Active ? OnColour : OffColour);
        Label->setPalette(Palette);
        Label->setVisible(On);
        return;
    }
    Palette.setColor(QPalette::WindowText, On ? OnColour : OffColour);
    Label->setPalette(Palette);
    QFont Font = Label->font();
    Font.setStrikeOut(!On);
    Label->setFont(Font);
}

// Only the suspended-mount notice is refreshed here, and it shows only while mounting on
// appearance is both on and suspended.
void TfmMain::tsAdvancedShareSettingsShow() {
    if (const TNetworkShare* Share = SelectedShare())
        lblAutomountOnAppearDisabled->setVisible(Share->AutoMountOnAppear && Share->AutoMountOnAppearStop);
}

void TfmMain::tsBasicShareSettingsShow() {
    if (const TNetworkShare* Share = SelectedShare())
        ShowOptionLabels(*Share);
    // The polling label is shown whenever polling is in use. With Active false it is always drawn
    // in the off colour.
    SetOptionLabelState(lblAdvOptions_Polling, UseSSHStatusPolling, false);
}

// ---- Basic settings

void TfmMain::BuildAutoMenuName(TNetworkShare& Share) {
    if (UpdatingUI || !cbAutoMenuName->isChecked() || Share.isSeparatorLine ||
        !(Share.autoNameServerName || Share.autoNamePath || Share.autoNameType || Share.autoNameWOL))
        return;
    QString Server = LastPart(Share.URL);
    if (Server.isEmpty())
        Server = QStringLiteral("undefined server");
    QString Path = LastPart(Share.RemotePath);
    if (Path.isEmpty())
        Path = QStringLiteral("root");
    QString TypeName = ShareTypeShortName(Share.ShareType);
    if (TypeName.isEmpty())
        TypeName = QStringLiteral("Undefined");
    QString Name;
    if (Share.autoNameType)
        Name = TypeName;
    // The path is part of the name only for kinds IsMountableType accepts.
    if (Share.autoNamePath && IsMountableType(Share.ShareType))
        Name += (Name.isEmpty() ? QString() : QStringLiteral(" ")) + Path;
    if (Share.autoNameServerName)
        Name = Name.isEmpty() ? Server : Name + QStringLiteral(" (") + Server + QLatin1Char(')');
    if (Share.WakeOnLAN && Share.autoNameWOL)
        Name += (Name.isEmpty() ? QString() : QStringLiteral(" ")) + WOLMarker;
    // A name that trims to empty leaves the previous menu name in place.
    if (!TrimControlCharacters(Name).isEmpty())
        Share.MenuName = Name;
}

// The first rule that matches decides what is shown; if none matches, the panel is hidden. An SSH
// password also marks the Password caption with "*", and that return skips every other rule. For
// SSHFS, a missing executable comes before a mount path problem. The share is taken by value, so
// nothing here changes the entry.
void TfmMain::UpdateWarningPanel(TNetworkShare Share) {
    const auto Show = [this](int Number, const QString& Problem = QString()) {
        lblWarning_Explain->setText(Problem + WarningText(Number));
        lblWarning_Explain->setProperty("Tag", Number);
        pnWarning->show();
    };
    if (Share.ShareType == stSSH && !Share.Password.isEmpty()) {
        Show(0);
        lblPassword->setText(QStringLiteral("Password*"));
        return;
    }
    lblPassword->setText(QStringLiteral("Password"));
    if (Share.ShareType == stSSHFS && !QFileInfo::exists(SSHFSExecutablePath()))
        Show(3);
    else if (Share.ShareType == stSSHFS && !SSHFSMountPathProblem(Share).isEmpty())
        Show(5, SSHFSMountPathProblem(Share) + QLatin1Char('.'));
    else if (Share.ShareType == stFTP)
        Show(1);
    else if (Share.ShareType == stWebDav && !Share.UseSSL)
        Show(2);
    else if (Share.ShareType == stNFS)
        Show(4);
    else
        pnWarning->hide();
}

void TfmMain::edMenuLabelChange() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (!Share)
        return;
    const QString Text = edMenuLabel->text();
    if (HasControlCharacter(Text))
        return;
    Share->MenuName = Text;
    // The first selected tree item stands for the entry. A separator node shows the bare rule when
    // its name is empty; otherwise it shows the name between the lead and the rule.
    if (QTreeWidgetItem* Node = tvDefinedShares->selectedItems().value(0)) {
        if (Share->isSeparatorLine)
            Node->setText(0, Text.isEmpty() ? SeparatorRule : SeparatorLead + Text + SeparatorRule);
        else
            Node->setText(0, Text);
    }
}

void TfmMain::cbActiveChange() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (!Share)
        return;
    // An entry without a kind cannot be in the menu, even when the box is checked.
    Share->isEnabledInMenu = cbActive->isChecked() && Share->ShareType != stUndefined;
    RebuildShareTree(Share->ShareGUID);
}

void TfmMain::cbMenuName_AutonameChange() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (!Share)
        return;
    Share->autoMenuName = cbAutoMenuName->isChecked();
    Share->autoNameType = cbMenuName_MountType->isChecked();
    Share->autoNamePath = cbMenuName_RemotePath->isChecked();
    Share->autoNameServerName = cbMenuName_ServerName->isChecked();
    Share->autoNameWOL = cbMenuName_WOL->isChecked();
    for (QCheckBox* Part :
         {cbMenuName_MountType, cbMenuName_RemotePath, cbMenuName_ServerName, cbMenuName_WOL})
        Part->setEnabled(Share->autoMenuName);
    if (Share->autoMenuName)
        BuildAutoMenuName(*Share);
    RebuildShareTree(Share->ShareGUID);
}

TNetworkShare* TfmMain::ConnectionEditShare() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    // Yields no entry while the page is being filled, when nothing is selected, or when
    // RefuseConnectionChange refuses the selected entry.
    return Share && RefuseConnectionChange(Share->ShareGUID) ? nullptr : Share;
}

void TfmMain::cbMountTypeChange() {
    TNetworkShare* Share = ConnectionEditShare();
    if (!Share)
        return;
    const QString GUID = Share->ShareGUID;
    // Changing the other controls runs their handlers, some of which log and so let events run:
    // the entry is looked up again after each of them.
    const auto Again = [this, &GUID, &Share] { return Share = ShareOfGUID(GUID); };
    // Combo indexes from ChoosableShareTypeCount up, or below stSMB, all become stUndefined.
    const int Index = cbMountType->currentIndex();
    const bool WasUndefined = Share->ShareType == stUndefined;
    Share->ShareType =
        Index >= stSMB && Index < ChoosableShareTypeCount ? TNetworkShareType(Index) : stUndefined;
    if (Share->ShareType == stUndefined)
        Share->isEnabledInMenu = false;
    else if (WasUndefined)
        // An entry without a kind could not be in the menu; now that it has one, it is in the menu
        // as new shares of a kind are.
        Share->isEnabledInMenu = DefaultEnabledInMenu;
    if (QTreeWidgetItem* Node = tvDefinedShares->selectedItems().value(0))
        SetNodeImage(Node, *Share);
    // setValue runs BindValue's handler, which stores the port. valueChanged is not emitted when
    // the value does not change, which is why Port is also stored below.
    seServerPort->setValue(DefaultPortOf(Share->ShareType, true));
    // Checking a radio button runs ChangeMountPathType, which stores UseVolumes and logs. That
    // logging is why the entry is looked up again right after.
    if (Share->ShareType == stSSHFS)
        rbReplacesVolumes->setChecked(true);
    else
        (DefaultUseVolumes ? rbMountInVolumes : rbReplacesVolumes)->setChecked(true);
    if (!Again())
        return;
    if (Share->autoMenuName && Share->autoNameType)
        BuildAutoMenuName(*Share);
    // Setting the label runs edMenuLabelChange, which stores the same name and renames the tree
    // node.
    edMenuLabel->setText(Share->MenuName);
    if (Share->isEnabledInMenu) {
        UpdateTrayMenu();
        if (!Again())
            return;
    }
    Share->Port = seServerPort->value();
    UpdateWarningPanel(*Share);
    // Checking the SSL box runs cbUseSSL's handler when the box changes. ShowShareDetails then
    // shows the whole page again for the entry's new kind.
    cbUseSSL->setChecked(true);
    if (Again())
        ShowShareDetails(*Share);
}

void TfmMain::edServerURLChange() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (Share && RefuseConnectionChange(Share->ShareGUID))
        return;
    if (Share) {
        const QString Text = edServerURL->text();
        qsizetype Caret = 0;
        // The text is compared with the stored URL rather than the field's previous text, so only
        // what differs from the stored address is cleaned. Example: the stored URL "nas" and a
        // typed "/" give "nas/". The slash is no address character and is dropped, Clean is "nas",
        // and the field is set back.
        QString Clean = WithInsertionCleaned(Share->URL, Text, Caret);
        // A trailing "/" is never stored as part of an address.
        if (Clean.endsWith(QLatin1Char('/')))
            Clean.chop(1);
        if (Clean != Text) {
            // Pasted or dropped text is held to what can be typed; this runs the handler again.
            edServerURL->setText(Clean);
            edServerURL->setCursorPosition(int(std::min(Caret, Clean.size())));
            return;
        }
        Share->URL = Text;
        if (Share->autoMenuName && Share->autoNameServerName)
            BuildAutoMenuName(*Share);
        edMenuLabel->setText(Share->MenuName);
    }
    // With no entry selected, only the ping button follows the field. An address that is just "/"
    // counts as none.
    btnPingServer->setEnabled(!edServerURL->text().isEmpty() && edServerURL->text() != QLatin1String("/"));
}

void TfmMain::cbServerPathChange(QLineEdit* Edit) {
    TNetworkShare* Share = ConnectionEditShare();
    if (!Share || HasControlCharacter(Edit->text()))
        return;
    // A path that does not start with "/" gets one prefixed. That setText runs this handler again,
    // and the second run stores the path: "share" becomes "/share".
    if (!Edit->text().startsWith(QLatin1Char('/'))) {
        Edit->setText(QLatin1Char('/') + Edit->text());
        return;
    }
    Share->RemotePath = Edit->text();
    if (Share->autoMenuName && Share->autoNamePath)
        BuildAutoMenuName(*Share);
    edMenuLabel->setText(Share->MenuName);
}

void TfmMain::cbServerPathExit(QLineEdit* Edit) {
    TNetworkShare* Share = ConnectionEditShare();
    if (!Share || HasControlCharacter(Edit->text()))
        return;
    // Example: "/media/" becomes "/media", "media" becomes "/media", and a bare "/" loses its
    // slash and then gets it back as "/".
    QString Text = Edit->text();
    if (Text.endsWith(QLatin1Char('/')))
        Text.chop(1);
    if (!Text.startsWith(QLatin1Char('/')))
        Text.prepend(QLatin1Char('/'));
    {
        // The tidy text is stored once, below.
        const TScopedFlag Quiet(UpdatingUI);
        Edit->setText(Text);
    }
    Share->RemotePath = Text;
    if (Share->autoMenuName && Share->autoNamePath)
        BuildAutoMenuName(*Share);
    edMenuLabel->setText(Share->MenuName);
}

void TfmMain::cbServerPathDropDown() {
    // The text is saved first because clear() empties the combo, and it is put back after the list
    // is filled.
    const QString Text = cbServerPath->currentText();
    {
        const QSignalBlocker Quiet(cbServerPath);
        cbServerPath->clear();
    }
    const TNetworkShare* Selected = SelectedShare();
    QStringList Resources;
    if (Selected && (Selected->ShareType == stNFS || Selected->ShareType == stSMB) && ListServerResources) {
        // The listing works on a copy of the entry.
        const TNetworkShare Share = *Selected;
        // A login that could not be deciphered is not sent to the server; NFS sends none.
        if (Share.ShareType == stNFS ||
            CheckCredentialsReadable(Share, QStringLiteral("Listing the shares of"),
                                     QStringLiteral("Listing the shares failed")))
            Resources = ListServerResources(Share);
    }
    {
        // Filling the list must not change what the field holds.
        const QSignalBlocker Quiet(cbServerPath);
        const QSignalBlocker QuietEdit(cbServerPath->lineEdit());
        for (const QString& Resource : Resources)
            if (!Resource.isEmpty() && !HasControlCharacter(Resource))
                cbServerPath->addItem(Resource);
        // No item is selected, so the saved text, not the first resource, ends up in the field.
        cbServerPath->setCurrentIndex(-1);
        cbServerPath->setEditText(Text);
    }
}

void TfmMain::cbServerPathCloseUp() {
    // The chosen resource, trimmed, goes into the field, and the path handlers on the line edit
    // store it. With no entry selected the field is emptied.
    cbServerPath->setEditText(SelectedShare() ? TrimControlCharacters(cbServerPath->currentText())
                                              : QString());
}

void TfmMain::edOptionsChange(QLineEdit* Edit, QString TNetworkShare::*Field) {
    TNetworkShare* Share = ConnectionEditShare();
    if (!Share || HasControlCharacter(Edit->text()))
        return;
    QString Text = Edit->text();
    // Only the first "-o ", in any case, is removed, because the tools get their own "-o".
    // Example: "-o rw,soft" becomes "rw,soft".
    const qsizetype Option = Text.indexOf(QLatin1String("-o "), 0, Qt::CaseInsensitive);
    if (Option >= 0)
        Text.remove(Option, 3);
    Text = TrimControlCharacters(Text);
    if (Text != Edit->text()) {
        // The tidy text is not tidied again: "-O rw -o soft" keeps its second option.
        const TScopedFlag Quiet(UpdatingUI);
        // Setting the text under UpdatingUI keeps this handler, and the control character refusal,
        // from running again on the tidied text.
        Edit->setText(Text);
    }
    Share->*Field = Text;
}

void TfmMain::ChangeMountPathType() {
    if (UpdatingUI)
        return;
    TNetworkShare* Share = SelectedShare();
    if (Share && RefuseConnectionChange(Share->ShareGUID))
        return;
    if (Share) {
        Share->UseVolumes = rbMountInVolumes->isChecked();
        rbCustomPathIsMountDir->setEnabled(!Share->UseVolumes);
        edCustomMountPoint->setEnabled(!Share->UseVolumes);
        edNFSOptions->setEnabled(Share->ShareType == stNFS && !Share->UseVolumes);
        AddToLog(QStringLiteral("Updating: ") + Quote + Share->MenuName + Quote +
                     QStringLiteral(" UseVolumes: ") +
                     (Share->UseVolumes ? QStringLiteral("True") : QStringLiteral("False")),
                 true);
    }
    // This last step follows the radio buttons themselves, also when no entry is selected. It
    // overrides the enabling set above from UseVolumes.
    rbCustomPathIsMountDir->setEnabled(rbReplacesVolumes->isChecked());
}

void TfmMain::btnBrowseMountpointClick() {
    // A cancelled dialog or an empty selection changes nothing.
    if (ExecModalDialog(*SelectMountpointDirectoryDialog.get()) != QDialog::Accepted)
        return;
    const QStringList Chosen = SelectMountpointDirectoryDialog->selectedFiles();
    if (Chosen.isEmpty())
        return;
    QString Path = Chosen.first();
    const QString Home = QDir::homePath();
    // Only the home folder itself or a folder inside it becomes "~..."; "/home/anne2" is not in
    // "/home/anne".
    if (Path == Home || Path.startsWith(Home + QLatin1Char('/')))
        Path = QLatin1Char('~') + Path.mid(Home.size());
    // Setting the field runs edCustomMountPoint's handler, which stores the path and refreshes the
    // warning panel.
    edCustomMountPoint->setText(Path);
}

void TfmMain::edPasswordChange() {
    TNetworkShare* Share = ConnectionEditShare();
    if (!Share || HasControlCharacter(edPassword->text()))
        return;
    Share->Password = edPassword->text();
    // The warning panel is refreshed so that an SSH entry shows the password warning, and the "*"
    // on the caption, as soon as a password is typed.
    UpdateWarningPanel(*Share);
    btnGenerateAndInstallSSHKey->setVisible(!Share->Password.isEmpty() &&
                                            (Share->ShareType == stSSHFS || Share->ShareType == stSSH));
}

void TfmMain::cbRevealPasswordChange() {
    RevealWhenAuthorized(cbRevealPassword, edPassword);
}

void TfmMain::cbFallbackServerChange() {
    TNetworkShare* Share = ConnectionEditShare();
    if (!Share)
        return;
    const QString GUID = Share->ShareGUID;
    const QString Chosen =
        cbFallbackServer->currentIndex() > 0 ? cbFallbackServer->currentData().toString() : QString();
    AddToLog(QStringLiteral("Changing Fallbackserver ") + Quote + Share->MenuName + Quote +
                 QStringLiteral(" - previous: ") + ShareNameOfGUID(Shares, Share->FallbackServerGUID),
             true);
    // Logging may have let events run.
    if (!(Share = ShareOfGUID(GUID)))
        return;
    // The reference is cleared first and set again only to a GUID that is in Shares and is not the
    // entry's own. A share removed in the meantime therefore leaves no reference behind.
    Share->FallbackServerGUID.clear();
    const int Found = IndexOfShareGUID(Shares, Chosen);
    if (!Chosen.isEmpty() && Found >= 0 && Chosen != GUID)
        Share->FallbackServerGUID = Shares[Found].ShareGUID;
    AddToLog(QStringLiteral("Changing Fallbackserver ") + Quote + Share->MenuName + Quote +
                 QStringLiteral(" - new: ") + ShareNameOfGUID(Shares, Share->FallbackServerGUID) +
                 QLatin1Char('\n'),
             true);
}
