/*
 * Binds the share editor's advanced page to the selected share. Each handler writes into
 * SelectedShare() unless UpdatingUI is set, so filling the page from a share writes nothing back.
 * The MAC and broadcast addresses are split over six and four line edits. An event hook hands each
 * typed or pasted character to a key-press method, which returns true when it has dealt with the
 * key itself and moves focus to the next field when one is full or a separator arrives. The
 * textChanged handlers strip anything else and rebuild the stored address from all fields, while
 * buttons fill the fields from the clipboard, from defaults or from a network look-up, send a test
 * packet and run the script.
 */
#include "mainunit.h"

#include "eventhook.h"
#include "mactools.h"
#include "mactools_network.h"
#include "processrunner.h"
#include "scopedflag.h"
#include "shellquote.h"
#include "vrx_ModalSheetDialog.h"
#include "weblinks.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>

// The share editor's advanced page: automatic mounting, the script, and Wake-on-LAN with its
// address fields, whose keys are handled one by one.

namespace {

// btnDetectMACClick compares GetMACAddress results against this text to tell that a look-up found
// nothing.
const QString NoMACAddress = QStringLiteral("00:00:00:00:00:00");
// Used by the default button, and in place of clipboard text shorter than 8 characters.
const QString DefaultBroadcast = QStringLiteral("255.255.255.255");
// Put back when the port field is left empty, and set by the default port button.
constexpr int DefaultWOLPort = 9;

bool IsHexDigit(QChar C) {
    return (C >= QLatin1Char('0') && C <= QLatin1Char('9')) ||
           (C >= QLatin1Char('A') && C <= QLatin1Char('F')) ||
           (C >= QLatin1Char('a') && C <= QLatin1Char('f'));
}

bool IsDigit(QChar C) {
    return C >= QLatin1Char('0') && C <= QLatin1Char('9');
}

// Keeps only the characters that Keep accepts, in their order: "a1:b" with IsHexDigit gives "a1b".
QString OnlyOf(const QString& Text, bool (*Keep)(QChar)) {
    QString Kept;
    for (const QChar C : Text)
        if (Keep(C))
            Kept += C;
    return Kept;
}

// The help page behind each warning, by the warning's number; the NFS warning has none.
QUrl HelpAddress(int Number) {
    // The number comes from the "Tag" property of lblWarning_Explain; any other number gives an
    // empty URL, which lblWarning_ExplainClick skips.
    switch (Number) {
    case 0:
        return SSHKeyLoginHelpPage();
    case 1:
        return QUrl(QLatin1String(FTPClientWebPage));
    case 2:
        return QUrl(QLatin1String(WebDAVArticle));
    case 3:
        return QUrl(QLatin1String(SSHFSWebPage));
    default:
        return QUrl();
    }
}

// Passed to the key-press methods for the Backspace key, which they handle themselves with
// QLineEdit::backspace().
const QChar Backspace(0x08);

} // namespace

// The order matters: the key-press methods find the next field as the one after the current field
// in this list.
QList<QLineEdit*> TfmMain::MACFields() const {
    return {edMAC1, edMAC2, edMAC3, edMAC4, edMAC5, edMAC6};
}

QList<QLineEdit*> TfmMain::BroadcastFields() const {
    return {edFirstBroadcastIPnumber, edSecondBroadcastIPnumber, edThirdBroadcastIPnumber,
            edFourthBroadcastIPnumber};
}

void TfmMain::ConnectAdvancedShareHandlers() {
    // Binds a check box to a bool member of the selected share; while UpdatingUI is set, the share
    // is treated as absent and nothing is written.
    const auto BindCheck = [this](QCheckBox* Box, const char* Where, bool TNetworkShare::*Field) {
        connect(Box, &QCheckBox::toggled, this, Handler(Where, [this, Box, Field] {
                    if (TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare())
                        Share->*Field = Box->isChecked();
                }));
    };
    BindCheck(cbPingFirst, "cbPingFirstChange", &TNetworkShare::PingFirst);
    BindCheck(cbAutoRunScript, "cbAutoRunScriptChange", &TNetworkShare::AutoRunThisScript);
    BindCheck(cbAttemptAutoMount, "cbAttemptAutoMountChange", &TNetworkShare::AutoMountOnChange);
    connect(cbAutoMountOnAppear, &QCheckBox::toggled, this,
            Handler("cbAutoMountOnAppearChange", [this] { cbAutoMountOnAppearChange(); }));
    connect(cbWakeOnLAN, &QCheckBox::toggled, this,
            Handler("cbWakeOnLANChange", [this] { cbWakeOnLANChange(); }));
    connect(edAutoRunScript, &QLineEdit::textChanged, this, Handler("edAutoRunScriptChange", [this] {
                TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
                // A script path with a control character is not stored, so the share keeps its
                // previous path.
                if (Share && !HasControlCharacter(edAutoRunScript->text()))
                    Share->AutoRunScript = edAutoRunScript->text();
            }));
    connect(seWakeOnLANDelay, &QSpinBox::valueChanged, this, Handler("seWakeOnLANDelayChange", [this] {
                if (TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare())
                    Share->WOLDelay = seWakeOnLANDelay->value();
            }));

    // A check box that an option label of the basic page led to is bold until it is left.
    for (QCheckBox* Box : {cbPingFirst, cbAutoRunScript, cbAttemptAutoMount, cbAutoMountOnAppear})
        new TEventHook(Box, [Box](QEvent* Event) {
            if (Event->type() == QEvent::FocusOut) {
                QFont Font = Box->font();
                Font.setBold(false);
                Box->setFont(Font);
            }
            return false;
        });
    // Leaving the Wake-on-LAN box runs its change handler again, so the panel's enabled state and
    // the menu label match the box once more.
    new TEventHook(cbWakeOnLAN, [this](QEvent* Event) {
        if (Event->type() == QEvent::FocusOut)
            Guarded("cbWakeOnLANChange", [this] { cbWakeOnLANChange(); });
        return false;
    });

    // The address fields take their keys one at a time; pasted text is typed into them the same
    // way, so that it meets the same rules. The fields have no context menu and take no drops:
    // their paste buttons stand beside them.
    const auto HookKeys = [this](QLineEdit* Field, bool (TfmMain::*KeyPress)(QLineEdit*, QChar)) {
        Field->setContextMenuPolicy(Qt::NoContextMenu);
        Field->setAcceptDrops(false);
        new TEventHook(Field, [this, Field, KeyPress](QEvent* Event) {
            if (Event->type() != QEvent::KeyPress)
                return false;
            auto* Key = static_cast<QKeyEvent*>(Event);
            bool Drop = false;
            if (Key->matches(QKeySequence::Paste)) {
                Guarded("PasteIntoField", [this, Field, KeyPress] {
                    QLineEdit* Target = Field;
                    // Pasted characters have no key event of their own, so a character the method
                    // does not take over is inserted by hand. The method may move focus, and
                    // Target follows focus. Pasting "AA:BB" into edMAC1 inserts "AA"; the ':'
                    // moves focus to edMAC2, which is selected and becomes Target; "BB" then
                    // replaces its text.
                    for (const QChar C : QGuiApplication::clipboard()->text()) {
                        if (!(this->*KeyPress)(Target, C))
                            Target->insert(QString(C));
                        auto* Focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
                        if (Focused && Focused != Target) {
                            // A separator in pasted text starts the next part of the address: it
                            // replaces what that field held, as typing over a selection does.
                            if (C == QLatin1Char(':') || C == QLatin1Char('.'))
                                Focused->selectAll();
                            Target = Focused;
                        }
                    }
                });
                // The paste is always swallowed, so QLineEdit never pastes the whole text itself.
                return true;
            }
            // Only Backspace and printable characters without Control or Meta reach the method;
            // arrows, Tab and shortcuts pass through untouched, since Drop stays false.
            if (Key->key() == Qt::Key_Backspace)
                Guarded("KeyPress", [&] { Drop = (this->*KeyPress)(Field, Backspace); });
            else if (!Key->text().isEmpty() && Key->text().at(0).unicode() >= 32 &&
                     !(Key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
                Guarded("KeyPress", [&] { Drop = (this->*KeyPress)(Field, Key->text().at(0)); });
            return Drop;
        });
    };
    for (QLineEdit* Field : MACFields()) {
        HookKeys(Field, &TfmMain::EnterMACAddressKeyPress);
        connect(Field, &QLineEdit::textChanged, this,
                Handler("edMACAddressChange", [this, Field] { edMACAddressChange(Field); }));
    }
    for (QLineEdit* Field : BroadcastFields()) {
        HookKeys(Field, &TfmMain::edBroadcastIPnumberKeyPress);
        connect(Field, &QLineEdit::textChanged, this,
                Handler("edBroadcastIPnumberChange", [this] { edBroadcastIPnumberChange(); }));
    }
    // The port field drops printable characters other than digits; Backspace, control keys and
    // shortcuts pass through.
    new TEventHook(edWakeOnLANPort, [](QEvent* Event) {
        if (Event->type() != QEvent::KeyPress)
            return false;
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (Key->key() == Qt::Key_Backspace || Key->text().isEmpty() || Key->text().at(0).unicode() < 32 ||
            (Key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            return false;
        return !IsDigit(Key->text().at(0));
    });
    connect(edWakeOnLANPort, &QLineEdit::textChanged, this,
            Handler("edWakeOnLANPortChange", [this] { edWakeOnLANPortChange(); }));
    // Checked when editing ends rather than on each change, so the field may be empty while it is
    // being typed in.
    connect(edWakeOnLANPort, &QLineEdit::editingFinished, this,
            Handler("edWakeOnLANPortExit", [this] { edWakeOnLANPortExit(); }));

    const auto Click = [this](QPushButton* Button, const char* Where, void (TfmMain::*Method)()) {
        connect(Button, &QPushButton::clicked, this,
                OneAtATime(Where, [this, Method] { (this->*Method)(); }));
    };
    Click(btnPasteMAC, "btnPasteMACClick", &TfmMain::btnPasteMACClick);
    Click(btnDetectMAC, "btnDetectMACClick", &TfmMain::btnDetectMACClick);
    Click(btnBroadcastIPPaste, "btnBroadcastIPPasteClick", &TfmMain::btnBroadcastIPPasteClick);
    Click(btnDefaultBroadcastIP, "btnDefaultBroadcastIPClick", &TfmMain::btnDefaultBroadcastIPClick);
    Click(btnDefaultIPPort, "btnDefaultIPPortClick", &TfmMain::btnDefaultIPPortClick);
    Click(btnTestWOL, "btnTestWOLClick", &TfmMain::btnTestWOLClick);
    Click(btnBrowseScript, "btnBrowseScriptClick", &TfmMain::btnBrowseScriptClick);
    Click(btnTestScript, "btnTestScriptClick", &TfmMain::btnTestScriptClick);
    // The network status above the tree leads to the polling setting as well.
    for (QLabel* Label : {lblAdvOptions_Polling, lblNetworkStatus})
        new TEventHook(Label, [this](QEvent* Event) {
            if (Event->type() == QEvent::MouseButtonRelease)
                Guarded("lblAdvOptions_PollingClick", [this] { lblAdvOptions_PollingClick(); });
            return false;
        });
}

// Does nothing while the page is being filled or when no share is selected.
void TfmMain::cbAutoMountOnAppearChange() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (!Share)
        return;
    Share->AutoMountOnAppear = cbAutoMountOnAppear->isChecked();
    // The attempts are counted anew, and the helper looks at every server again.
    Share->AutoMountOnAppearAttempts = 0;
    SendHelperMessage(QStringLiteral("FORCEUPDATEALL"));
}

void TfmMain::cbWakeOnLANChange() {
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (!Share)
        return;
    Share->WakeOnLAN = cbWakeOnLAN->isChecked();
    pnWakeOnLAN->setEnabled(cbWakeOnLAN->isChecked());
    // The menu name is rebuilt only when the share names itself automatically with the Wake-on-LAN
    // part; the label field is refreshed from the share either way.
    if (Share->autoMenuName && Share->autoNameWOL)
        BuildAutoMenuName(*Share);
    edMenuLabel->setText(Share->MenuName);
}

// ---- MAC address

bool TfmMain::EnterMACAddressKeyPress(QLineEdit* Field, QChar Key) {
    if (Key != Backspace && Key != QLatin1Char(':') && !IsHexDigit(Key))
        return true;
    if (Field->hasSelectedText())
        Field->clear();
    const QList<QLineEdit*> Fields = MACFields();
    const qsizetype Position = Fields.indexOf(Field);
    QLineEdit* Next = Position >= 0 && Position + 1 < Fields.size() ? Fields[Position + 1] : nullptr;
    if (Key == QLatin1Char(':') && Next) {
        Next->setFocus();
        Next->setCursorPosition(2);
        return true;
    }
    // A full field sends the digit on: edMAC1 holding "3F" and typing "A" sets edMAC2 to "A" with
    // focus there. In the last field the digit is dropped.
    if (Field->text().size() >= 2 && Key != Backspace) {
        if (Next) {
            Next->setText(QString(Key));
            Next->setFocus();
            Next->setCursorPosition(2);
        }
        return true;
    }
    if (Key == Backspace) {
        // The deletion is done here and the key swallowed, so the field does not delete a second
        // character.
        Field->backspace();
        return true;
    }
    return false;
}

void TfmMain::edMACAddressChange(QLineEdit* Field) {
    if (UpdatingUI)
        return;
    // What arrives other than by a key (a drop, a paste) is held to the same digits.
    const QString Clean = OnlyOf(Field->text(), IsHexDigit).toUpper().left(2);
    if (Clean != Field->text()) {
        Field->setText(Clean);
        return;
    }
    if (TNetworkShare* Share = SelectedShare()) {
        QStringList Parts;
        for (QLineEdit* Part : MACFields())
            Parts << (Part->text().isEmpty() ? QStringLiteral("00") : Part->text());
        Share->WOLMac = ExtractMACAddress(Parts.join(QLatin1Char(':')));
    }
}

void TfmMain::SetMACAddressFields(const QString& MAC) {
    const QList<QLineEdit*> Fields = MACFields();
    // Each part starts as the field's current text, so any part that SplitMACAddress leaves unset
    // keeps the value it showed.
    QString Parts[6];
    for (int I = 0; I < 6; ++I)
        Parts[I] = Fields[I]->text();
    SplitMACAddress(MAC, Parts[0], Parts[1], Parts[2], Parts[3], Parts[4], Parts[5]);
    // Each setText also runs edMACAddressChange; the write after the loop stores the final address
    // once all six fields are set.
    for (int I = 0; I < 6; ++I)
        Fields[I]->setText(Parts[I].left(2));
    // Stored as the fields show it: a text without an address leaves both as they were.
    if (TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare()) {
        QStringList Shown;
        for (QLineEdit* Part : Fields)
            Shown << (Part->text().isEmpty() ? QStringLiteral("00") : Part->text());
        Share->WOLMac = ExtractMACAddress(Shown.join(QLatin1Char(':')));
    }
}

// ---- Broadcast address

bool TfmMain::edBroadcastIPnumberKeyPress(QLineEdit* Field, QChar Key) {
    if (Key != Backspace && Key != QLatin1Char('.') && !IsDigit(Key))
        return true;
    if (Field->hasSelectedText())
        Field->clear();
    const QList<QLineEdit*> Fields = BroadcastFields();
    const qsizetype Position = Fields.indexOf(Field);
    QLineEdit* Next = Position >= 0 && Position + 1 < Fields.size() ? Fields[Position + 1] : nullptr;
    if (Key == QLatin1Char('.') && Next) {
        Next->setFocus();
        Next->setCursorPosition(3);
        return true;
    }
    // A field that already holds three digits, or whose number would pass 255, sends the digit to
    // the next field: "25" followed by '6' gives 256, so "6" starts the next field. In the last
    // field the digit is dropped.
    if (Key != Backspace) {
        bool IsNumber = false;
        // A '.' in the last field makes the text non-numeric, so it falls through to be inserted
        // and edBroadcastIPnumberChange strips it.
        const int Value = QString(Field->text() + Key).toInt(&IsNumber, 10);
        if (IsNumber && (Field->text().size() > 2 || Value > 255)) {
            if (Next) {
                Next->setText(QString(Key));
                Next->setFocus();
                Next->setCursorPosition(3);
            }
            return true;
        }
    }
    if (Key == Backspace) {
        Field->backspace();
        return true;
    }
    return false;
}

void TfmMain::edBroadcastIPnumberChange() {
    if (UpdatingUI)
        return;
    // Only the first field that needs cleaning is fixed before returning; its setText runs this
    // handler again, which then looks at the next field.
    for (QLineEdit* Field : BroadcastFields()) {
        const QString Clean = OnlyOf(Field->text(), IsDigit).left(3);
        if (Clean != Field->text()) {
            Field->setText(Clean);
            return;
        }
    }
    TNetworkShare* Share = SelectedShare();
    if (!Share)
        return;
    QStringList Parts;
    for (QLineEdit* Field : BroadcastFields())
        Parts << (Field->text().isEmpty() ? QStringLiteral("255") : Field->text());
    Share->WOLBroadcast = Parts.join(QLatin1Char('.'));
}

void TfmMain::SetBroadcastIPFields(const QString& Address) {
    // Every part starts as "0", so any part that SplitIPv4Address does not set is shown as 0.
    QString A = QStringLiteral("0"), B = A, C = A, D = A;
    SplitIPv4Address(Address, A, B, C, D);
    const QList<QLineEdit*> Fields = BroadcastFields();
    const QString Parts[4] = {A, B, C, D};
    for (int I = 0; I < 4; ++I)
        Fields[I]->setText(Parts[I].left(3));
    // The address that goes out is the one the four fields show.
    if (!UpdatingUI)
        edBroadcastIPnumberChange();
}

// ---- Port

void TfmMain::edWakeOnLANPortChange() {
    // Non-digits are removed first; setting the cleaned text runs this handler again, which then
    // stores the port.
    TNetworkShare* Share = UpdatingUI ? nullptr : SelectedShare();
    if (!Share)
        return;
    const QString Clean = OnlyOf(edWakeOnLANPort->text(), IsDigit);
    if (Clean != edWakeOnLANPort->text()) {
        edWakeOnLANPort->setText(Clean);
        return;
    }
    bool IsNumber = false;
    // An empty field does not convert, so while the field is blank the share keeps its last port.
    const int Port = Clean.toInt(&IsNumber, 10);
    // A datagram cannot go to a port above 65535; such a text leaves the stored port alone.
    if (IsNumber && Port <= 65535)
        Share->WOLPort = Port;
}

void TfmMain::edWakeOnLANPortExit() {
    // Setting the text runs edWakeOnLANPortChange, which stores the default port in the share.
    if (edWakeOnLANPort->text().isEmpty())
        edWakeOnLANPort->setText(QString::number(DefaultWOLPort));
}

// ---- Buttons

void TfmMain::btnPasteMACClick() {
    SetMACAddressFields(QGuiApplication::clipboard()->text());
}

void TfmMain::btnBroadcastIPPasteClick() {
    QString Text = QGuiApplication::clipboard()->text();
    // Text this short is not used; the fields get the default broadcast address instead.
    if (Text.size() < 8)
        Text = DefaultBroadcast;
    SetBroadcastIPFields(Text);
}

void TfmMain::btnDefaultBroadcastIPClick() {
    SetBroadcastIPFields(DefaultBroadcast);
}

void TfmMain::btnDefaultIPPortClick() {
    edWakeOnLANPort->setText(QString::number(DefaultWOLPort));
    // Stored directly as well, because the change handler stores nothing while UpdatingUI is set.
    if (TNetworkShare* Share = SelectedShare())
        Share->WOLPort = DefaultWOLPort;
}

void TfmMain::btnDetectMACClick() {
    const TNetworkShare* Selected = SelectedShare();
    if (!Selected)
        return;
    // The GUID and URL are copied before the look-up; a second try is made with the flag false
    // when the first finds nothing.
    const QString GUID = Selected->ShareGUID;
    const QString Server = Selected->URL;
    QString Result = NoMACAddress;
    if (!Server.isEmpty()) {
        Result = GetMACAddress(Server, true);
        if (Result == NoMACAddress)
            Result = GetMACAddress(Server, false);
    }
    if (Result == NoMACAddress) {
        // The address stays what it was: a failed look-up is no reason to forget a known one.
        ShowSheetInfo(QStringLiteral("Server Address Error"),
                      QStringLiteral("The entered Server Address does not allow for MAC detection.\n"
                                     "Please try entering a servername that resolves, or use an IP address."),
                      this);
        return;
    }
    // The ping may have let events run; the fields belong to the share still selected.
    const TNetworkShare* Now = SelectedShare();
    if (Now && Now->ShareGUID == GUID)
        SetMACAddressFields(Result);
}

void TfmMain::btnTestWOLClick() {
    // Sends the values stored in the share, which the field handlers keep up to date, rather than
    // reading the fields.
    if (const TNetworkShare* Share = SelectedShare())
        SendWakeOnLAN(Share->WOLMac, Share->WOLBroadcast, Share->WOLPort);
}

void TfmMain::btnBrowseScriptClick() {
    if (ExecModalDialog(*OpenScriptDialog.get()) != QDialog::Accepted)
        return;
    const QStringList Chosen = OpenScriptDialog->selectedFiles();
    // Setting the path runs the field's textChanged handler, which stores it in the selected
    // share.
    if (!Chosen.isEmpty())
        edAutoRunScript->setText(Chosen.first());
}

void TfmMain::btnTestScriptClick() {
    const QString Script = edAutoRunScript->text();
    if (Script.isEmpty()) {
        // An empty field is reported as a notification, and nothing is run.
        NotifyUser(QStringLiteral("Drovana"), QStringLiteral("No script defined"));
        return;
    }
    // The path is one argument of the shell, after "--" so that it is never read as an option;
    // the script runs as long as it runs.
    TProcessRequest Request;
    Request.Program = QStringLiteral("/bin/sh");
    Request.Arguments = {QStringLiteral("--"), Script};
    Request.TimeoutMs = 0;
    RunProcess(Request);
}

void TfmMain::lblAdvOptions_PollingClick() {
    // Switches to the settings page and bolds the polling box and its label. The focus-out hook
    // set up in ConnectSettingsHandlers calls UnmarkPollingSetting once the box loses focus.
    pcShareOrPreferences->setCurrentWidget(tsPreferences);
    for (QWidget* Control : {static_cast<QWidget*>(cbPrefs_SSHStatusPolling),
                             static_cast<QWidget*>(lblPrefs_SSHStatusPolling)}) {
        QFont Font = Control->font();
        Font.setBold(true);
        Control->setFont(Font);
    }
    cbPrefs_SSHStatusPolling->setFocus();
}

void TfmMain::lblWarning_ExplainClick() {
    // A label without a "Tag" property converts to 0, which leads to the first help page.
    const QUrl Address = HelpAddress(lblWarning_Explain->property("Tag").toInt());
    if (!Address.isEmpty())
        QDesktopServices::openUrl(Address);
}
