/*
 * Shows on the preferences page whether the user's SSH key file exists, and lets the user create
 * it, or create it when missing and copy it to the server of the share selected in the editor.
 * UpdateSSHKeyLabels refreshes the label and buttons after each creation attempt. The install path
 * works on a copy of the selected share. It checks for the key, pings the server, checks the
 * credentials and copies the key, then offers to blank the share's password. Every step reads the
 * shared SSHKeyFile path.
 */
#include "mainunit.h"

#include "mactools_network.h"
#include "mounttools_sshkeys.h"
#include "vrx_ModalSheetDialog.h"

#include <QDir>
#include <QPalette>

// The user's SSH key on the preferences page, and installing it on the selected share's server
// from the share editor.

namespace {

constexpr int DefaultSSHPort = 22;
const QColor MissingKeyColour(255, 0, 0);

// The key's path as the user knows it, with the home folder written "~".
QString KeyFileCaption() {
    const QString Home = QDir::homePath();
    // The home folder must be followed by "/" in the path: with home "/home/u",
    // "/home/u/.ssh/id_rsa" is shown as "~/.ssh/id_rsa", while "/home/user2/key" stays as it is.
    if (!Home.isEmpty() && Home != QStringLiteral("/") && SSHKeyFile.startsWith(Home + QLatin1Char('/')))
        return QLatin1Char('~') + SSHKeyFile.mid(Home.size());
    return SSHKeyFile;
}

// What to type to try the key: the same port and login that the key was installed with.
QString SSHCommandFor(const TNetworkShare& Share) {
    QString Command = QStringLiteral("ssh ");
    if (Share.Port > 0 && Share.Port != DefaultSSHPort)
        Command += QStringLiteral("-p ") + QString::number(Share.Port) + QLatin1Char(' ');
    if (!Share.Username.isEmpty())
        Command += Share.Username + QLatin1Char('@');
    return Command + Share.URL;
}

const QString AbortingText = QStringLiteral("Aborting Generate & Install SSH Key.\n");

} // namespace

void TfmMain::ConnectSSHKeyHandlers() {
    connect(btnGenerateSSHKey, &QPushButton::clicked, this,
            OneAtATime("btnGenerateSSHKeyClick", [this] { btnGenerateSSHKeyClick(btnGenerateSSHKey); }));
    connect(btnGenerateAndInstallSSHKey, &QPushButton::clicked, this,
            OneAtATime("btnGenerateAndInstallSSHKeyClick", [this] { btnGenerateAndInstallSSHKeyClick(); }));
}

void TfmMain::UpdateSSHKeyLabels() {
    const bool Exists = SSHKeyExists();
    if (Exists) {
        lblSSHKeyExists->setText(KeyFileCaption());
        // An empty palette gives the label its window's colours back.
        lblSSHKeyExists->setPalette(QPalette());
        btnGenerateAndInstallSSHKey->setText(QStringLiteral("(Re)Install SSH Key"));
    } else {
        lblSSHKeyExists->setText(QStringLiteral("SSHKey File missing"));
        SetTextColour(lblSSHKeyExists, QPalette::WindowText, MissingKeyColour);
        btnGenerateAndInstallSSHKey->setText(QStringLiteral("Generate && Install SSH Key"));
    }
    // The separate generate button is only shown while the key is missing; once the key exists,
    // the other button reinstalls it.
    btnGenerateSSHKey->setVisible(!Exists);
}

void TfmMain::btnGenerateSSHKeyClick(QObject* Sender) {
    const bool Created = CreateSSHKey();
    // A null Sender comes from the install path, which reports failure itself; the labels are
    // refreshed either way.
    if (Sender) {
        if (Created)
            ShowSheetMessage(QStringLiteral("Successful Created a SSH Key File"),
                             QStringLiteral("You can find it here:\n") + SSHKeyFile, mtError, this);
        else
            ShowSheetMessage(QStringLiteral("Error Creating SSH Key File"),
                             QStringLiteral("I was unable to create a SSHKey at:\n") + SSHKeyFile, mtError,
                             this);
    }
    UpdateSSHKeyLabels();
}

void TfmMain::btnGenerateAndInstallSSHKeyClick() {
    // Records whether the key was missing beforehand; this picks the wording of the final message.
    const bool Generated = !SSHKeyExists();
    if (Generated)
        btnGenerateSSHKeyClick(nullptr);
    const TNetworkShare* Selected = SelectedShare();
    if (!Selected)
        return;
    // A copy, because the dialogs below let events run while the share list may change.
    const TNetworkShare Share = *Selected;

    // Checked again, because the creation attempt above may have failed.
    if (!SSHKeyExists()) {
        ShowSheetMessage(QStringLiteral("Error Creating SSH Key File"),
                         QStringLiteral("I was unable to create a SSHKey at:\n") + SSHKeyFile +
                             QStringLiteral("\n\n") + AbortingText,
                         mtError, this);
        return;
    }
    if (!PingHost(Share.URL, 2, 2)) {
        const TModalResult Answer = SheetMessageDlg(
            QStringLiteral("Possible Server Address issue"),
            QStringLiteral("A quick PING to the server (") + Share.URL +
                QStringLiteral(") failed.\n\n"
                               "This may indicate that the server is not online, or that the server does "
                               "not allow pinging, or that the Server Address is wrong.\n\n"
                               "Do you want to continue trying to install the SSH Key on this server?\n"),
            mtWarning, ButtonSet({mbYes, mbNo}), 0, this);
        // Only an explicit No stops the install; any other answer goes on.
        if (Answer == mrNo)
            return;
    }

    const QString FailedTitle = QStringLiteral("SSH Key File Install Failed");
    // The key is copied only if the credentials check passes; either failure leads to the same
    // message.
    const bool Installed =
        CheckCredentialsReadable(Share, QStringLiteral("Installing the SSH key for"), FailedTitle) &&
        CopySSHKeyToServer(Share);
    if (!Installed) {
        ShowSheetMessage(
            FailedTitle,
            QStringLiteral("I was unable to install the SSHKey on your SSH enabled server.\n") + SSHKeyFile +
                QStringLiteral("\n\nVerify Server Address, Username and Password.\n\n") + AbortingText,
            mtError, this);
        return;
    }

    const QString AndGenerated = Generated ? QStringLiteral("Generated and ") : QString();
    const TModalResult Answer = SheetMessageDlg(
        QStringLiteral("SSH Key File ") + (Generated ? QStringLiteral("Generated & ") : QString()) +
            QStringLiteral("Installed"),
        QStringLiteral("The SSH Key has been ") + AndGenerated +
            QStringLiteral("Installed on your SSH server.\n\n"
                           "You can verify this by testing SSH access in the desktop's terminal:\n") +
            SSHCommandFor(Share) +
            QStringLiteral("\n\n"
                           "To utilize the SSH Key, you will have to blank your password (recommended).\n\n"
                           "Would you like me to blank the password for you?\n"),
        mtConfirmation, ButtonSet({mbYes, mbNo}), 0, this);
    if (Answer != mrYes)
        return;
    // The question let events run: blank the share the key went to, wherever it is now.
    const TNetworkShare* Now = SelectedShare();
    if (Now && Now->ShareGUID == Share.ShareGUID) {
        // The share is still the one in the editor, so its password field there is cleared.
        edPassword->clear();
    } else if (TNetworkShare* Moved = ShareOfGUID(Share.ShareGUID);
               Moved && !RefuseConnectionChange(Moved->ShareGUID)) {
        Moved->Password.clear();
    }
}
