#pragma once

#include "ui_pwdDialogUnit.h"

#include <QDialog>

// Asks for the application password before a protected function runs. The entry field starts
// empty every time the dialog is shown.
class TpwdDialog : public QDialog, private Ui::pwdDialog {
    Q_OBJECT

public:
    explicit TpwdDialog(QWidget* Parent = nullptr);

    QString EnteredPassword() const;
    void ClearPassword();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormShow();
};
