/*
 * A password dialog from its designer form, OK and Cancel wired to accept and reject; each show
 * the program causes empties and focuses the field.
 */
#include "pwdDialogUnit.h"

#include <QShowEvent>

TpwdDialog::TpwdDialog(QWidget* Parent) : QDialog(Parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TpwdDialog::EnteredPassword() const {
    return edPassword->text();
}

void TpwdDialog::ClearPassword() {
    edPassword->clear();
}

void TpwdDialog::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A spontaneous show, coming from the window system, leaves the typed text alone.
    if (!Event->spontaneous())
        FormShow();
}

void TpwdDialog::FormShow() {
    edPassword->clear();
    edPassword->setFocus();
}
