#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QDialog;
class QMessageBox;
class QWidget;

// Message and question dialogs: window-modal on the given window while it is shown (a sheet),
// an ordinary application-modal box when it is hidden.

// Kind of message, in the widget library's order.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Buttons; a set of them is a bit mask with bit i for button i.
enum TMsgDlgBtn {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbAbort = 4,
    mbRetry = 5,
    mbIgnore = 6,
    mbAll = 7,
    mbNoToAll = 8,
    mbYesToAll = 9,
    mbHelp = 10,
    mbClose = 11,
};
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons ButtonSet(std::initializer_list<TMsgDlgBtn> Buttons) {
    TMsgDlgButtons Set = 0;
    for (const TMsgDlgBtn Button : Buttons)
        Set |= TMsgDlgButtons(1) << Button;
    return Set;
}

// The pressed button.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
constexpr TModalResult mrClose = 11;

// Shows the dialog and returns the pressed button. DefaultButton is the index of the default
// button among the set's buttons in bit order. Without a Form the active window carries the
// sheet; with no window at all nothing is shown and the result is mrNone.
TModalResult SheetMessageDlg(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                             TMsgDlgButtons Buttons, int DefaultButton, QWidget* Form);
// A message with one OK button.
void ShowSheetMessage(const QString& Title, const QString& Msg, TMsgDlgType DlgType, QWidget* Form);
void ShowSheetInfo(const QString& Title, const QString& Msg, QWidget* Form);

// Tests answer the dialogs: the answerer gets the box as it would be shown and returns the
// button to press (nullptr for the Escape key). An empty function shows boxes to the user again.
using TSheetDialogAnswerer = std::function<QAbstractButton*(QMessageBox& Box)>;
void SetSheetDialogAnswerer(TSheetDialogAnswerer Answerer);

// Every modal dialog of the application shows through this: Dialog's own event loop runs, and
// counts as a wait of the main thread (backgroundwait.h) for as long as it shows. Returns the
// dialog's result; while dialogs are refused, nothing shows and the result is QDialog::Rejected.
int ExecModalDialog(QDialog& Dialog);
// With Refuse, closes every dialog that waits for an answer (as if cancelled) and shows none from
// now on (the application quits); without, dialogs show again.
void RefuseModalDialogs(bool Refuse);
