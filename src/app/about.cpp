#include "about.h"

#include "appicon.h"
#include "mainunit.h"
#include "weblinks.h"

#include <QDate>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace {

QString LinkText(const QUrl& Address, const QString& Caption) {
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QString::fromUtf8(Address.toEncoded()).toHtmlEscaped(), Caption.toHtmlEscaped());
}

QUrl WebAddress(const char* Address) {
    return QUrl(QString::fromLatin1(Address));
}

} // namespace

TfmAbout::TfmAbout(TfmMain& Main, QWidget* Parent) : QDialog(Parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    imgAppIcon->setPixmap(DrovanaAppIcon().pixmap(96, 96));
    lblCopyright->setText(
        QStringLiteral("Copyright \u00A9 2015-%1 Quillbrook").arg(QDate::currentDate().year()));
    // There is no web site to name: the link leads to the README beside the program.
    linkQuillbrook->setText(LinkText(DrovanaWebPage(), QStringLiteral("Drovana README")));
    linkSSHPass->setText(LinkText(WebAddress(SSHPassWebPage), QStringLiteral("sshpass")));
    linkFabrik->setText(LinkText(WebAddress(QtWebPage), QStringLiteral("qt.io")));

    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(linkQuillbrook, &QLabel::linkActivated, this, [this] { linkQuillbrookClick(); });
    connect(linkSSHPass, &QLabel::linkActivated, this, [this] { linkSSHPassClick(); });
    connect(linkFabrik, &QLabel::linkActivated, this, [this] { linkFabrikClick(); });

    // The start does not wait for a helper that is being installed, so it may answer only now.
    connect(&Main, &TfmMain::HelperReached, this, [this, &Main] { AskHelperVersion(Main); });

    Main.Guarded("TfmAbout.FormCreate", [this, &Main] { FormCreate(Main); });
}

void TfmAbout::FormCreate(TfmMain& Main) {
    ShowVersions(Main, QString());
    // Asking the helper waits for its answer, and nothing waits while the windows are still being
    // made: it is asked once the application runs.
    QTimer::singleShot(0, this, [this, &Main] { AskHelperVersion(Main); });
    Main.GetOSDetails();
    lblOS->setText(Main.OSDescription(true, true, true, true));
}

void TfmAbout::AskHelperVersion(TfmMain& Main) {
    if (Main.Quitting)
        return;
    Main.Guarded("TfmAbout.ShowVersions", [this, &Main] { ShowVersions(Main, Main.GetHelperVersion()); });
}

void TfmAbout::ShowVersions(TfmMain& Main, const QString& HelperVersion) {
    lblVersion->setText(Main.AppVersionText(true) + QStringLiteral("\nHelpertool ") + HelperVersion);
}

void TfmAbout::btnCloseClick() {
    close();
}

void TfmAbout::linkQuillbrookClick() {
    QDesktopServices::openUrl(DrovanaWebPage());
}

void TfmAbout::linkSSHPassClick() {
    QDesktopServices::openUrl(WebAddress(SSHPassWebPage));
}

void TfmAbout::linkFabrikClick() {
    QDesktopServices::openUrl(WebAddress(QtWebPage));
}
