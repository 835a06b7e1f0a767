/*
 * Shows message boxes either as a window-modal sheet on a visible window or as an
 * application-modal box, turns the button bit set into Qt buttons and maps the pressed button back
 * to a modal result. Both kinds of box end in Run, which asks the test answerer when one is set
 * and otherwise runs the box through ExecModalDialog. The Refused flag, set by RefuseModalDialogs,
 * makes Run and ExecModalDialog show nothing and give their cancelled answer. ExecModalDialog
 * keeps a TNestedWait alive for as long as the dialog's loop runs.
 */
#include "vrx_ModalSheetDialog.h"

#include "backgroundwait.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

namespace {

// A function-local static, so it is constructed on first use; it starts empty, and then boxes are
// shown to the user.
TSheetDialogAnswerer& Answerer() {
    static TSheetDialogAnswerer Function;
    return Function;
}

// While true, no box or dialog is shown.
bool Refused = false;

// Indexed by a TMsgDlgBtn value, so the entry for bit i describes button i.
struct TButtonInfo {
    const char* Caption;
    TModalResult Result;
};

// Bit order of the button set.
const TButtonInfo ButtonTable[] = {
    {"Yes", mrYes},
    {"No", mrNo},
    {"OK", mrOk},
    {"Cancel", mrCancel},
    {"Abort", mrAbort},
    {"Retry", mrRetry},
    {"Ignore", mrIgnore},
    {"All", mrAll},
    {"No to All", mrNoToAll},
    {"Yes to All", mrYesToAll},
    {"Help", mrNone},
    {"Close", mrClose},
};

// mtCustom and any other value give a box without an icon.
QMessageBox::Icon IconOf(TMsgDlgType Type) {
    switch (Type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// Adds the set's buttons in bit order; returns them with the result each one gives.
QList<QPair<QAbstractButton*, TModalResult>> AddButtons(QMessageBox& Box, TMsgDlgButtons Buttons) {
    QList<QPair<QAbstractButton*, TModalResult>> Added;
    // The bit doubles as the index into ButtonTable. For example, ButtonSet({mbOK, mbCancel}) is
    // 0b1100: OK is added first, so Added[0] is OK and Added[1] is Cancel.
    for (int Bit = mbYes; Bit <= mbClose; ++Bit) {
        if (!(Buttons & (TMsgDlgButtons(1) << Bit)))
            continue;
        // One role for all of them: the box then keeps them in the order they were added.
        const TButtonInfo& Info = ButtonTable[Bit];
        QAbstractButton* Button = Box.addButton(QLatin1String(Info.Caption), QMessageBox::ActionRole);
        Added.append({Button, Info.Result});
    }
    return Added;
}

// Pressed stays null while refused. A null Pressed, or a button that is not in Added, such as the
// hidden Escape button, gives EscapeResult.
TModalResult Run(QMessageBox& Box, const QList<QPair<QAbstractButton*, TModalResult>>& Added,
                 TModalResult EscapeResult) {
    QAbstractButton* Pressed = nullptr;
    if (Refused) {
        // Nobody is asked any more: the escape answer.
    } else if (Answerer()) {
        // The answerer gets the fully built box, but the box is never executed on this path.
        Pressed = Answerer()(Box);
    } else {
        ExecModalDialog(Box);
        Pressed = Box.clickedButton();
    }
    for (const auto& [Button, Result] : Added)
        if (Button == Pressed)
            return Result;
    return EscapeResult;
}

} // namespace

TModalResult SheetMessageDlg(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                             TMsgDlgButtons Buttons, int DefaultButton, QWidget* Form) {
    // The hidden-form box has no parent and ignores DefaultButton; closing it without one of the
    // added buttons answers mrCancel.
    if (Form && !Form->isVisible()) {
        // The ordinary message dialog of the application.
        QMessageBox Box(IconOf(DlgType), Title, Msg);
        Box.setWindowModality(Qt::ApplicationModal);
        const auto Added = AddButtons(Box, Buttons);
        return Run(Box, Added, mrCancel);
    }
    // A null Form makes the active window carry the sheet.
    QWidget* Window = Form ? Form->window() : QApplication::activeWindow();
    // Without a native window there is nothing to be window-modal on, so no box is shown.
    if (!Window || !Window->windowHandle())
        return mrNone;
    QMessageBox Box(IconOf(DlgType), Title, Msg, QMessageBox::NoButton, Window);
    Box.setWindowModality(Qt::WindowModal);
    const auto Added = AddButtons(Box, Buttons);
    // An index outside the added buttons leaves the box's own default choice in place.
    if (DefaultButton >= 0 && DefaultButton < Added.size()) {
        if (auto* Push = qobject_cast<QPushButton*>(Added[DefaultButton].first))
            Box.setDefaultButton(Push);
    }
    // Escape answers "none", not whichever button the box would pick for it.
    QPushButton* Escape = Box.addButton(QStringLiteral("Escape"), QMessageBox::RejectRole);
    // Hidden so that it never shows as a button; pressing Escape clicks it, and because it is not
    // in Added, Run answers mrNone.
    Escape->hide();
    Box.setEscapeButton(Escape);
    return Run(Box, Added, mrNone);
}

void ShowSheetMessage(const QString& Title, const QString& Msg, TMsgDlgType DlgType, QWidget* Form) {
    // Index 0 is the OK button, the only one in the set.
    SheetMessageDlg(Title, Msg, DlgType, ButtonSet({mbOK}), 0, Form);
}

void ShowSheetInfo(const QString& Title, const QString& Msg, QWidget* Form) {
    ShowSheetMessage(Title, Msg, mtInformation, Form);
}

void SetSheetDialogAnswerer(TSheetDialogAnswerer Function) {
    Answerer() = std::move(Function);
}

int ExecModalDialog(QDialog& Dialog) {
    if (Refused)
        return QDialog::Rejected;
    // Held across exec so that the wait covers the dialog's whole loop.
    const TNestedWait Waiting;
    return Dialog.exec();
}

void RefuseModalDialogs(bool Refuse) {
    // Clearing the flag leaves open dialogs alone; it only lets later ones show.
    Refused = Refuse;
    if (!Refuse)
        return;
    // Inner dialogs first: each one's loop ends before the one it was opened from.
    const QWidgetList Windows = QApplication::topLevelWidgets();
    for (qsizetype I = Windows.size() - 1; I >= 0; --I)
        if (auto* Dialog = qobject_cast<QDialog*>(Windows[I]); Dialog && Dialog->isVisible())
            Dialog->reject();
}
