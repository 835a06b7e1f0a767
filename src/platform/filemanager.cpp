#include "filemanager.h"

#include "processrunner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

namespace {

QString OpenProgram = QStringLiteral("xdg-open");

// xdg-open has no "--", so a relative path that looks like an option gets a "./" in front.
QString AsOperand(const QString& Path) {
    return Path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + Path : Path;
}

} // namespace

QString DesktopOpenProgram() {
    return OpenProgram;
}

void SetDesktopOpenProgram(const QString& Program) {
    OpenProgram = Program;
}

void OpenWithDesktop(const QString& Path) {
    TProcessRequest Request;
    Request.Program = OpenProgram;
    Request.Arguments = {AsOperand(Path)};
    StartDetachedProcess(Request);
}

void RevealInFileManager(const QString& Path) {
    const QString Absolute = QFileInfo(Path).absoluteFilePath();
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (Bus.isConnected()) {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        Call << QStringList{QUrl::fromLocalFile(Absolute).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage Reply = Bus.call(Call, QDBus::Block, 5000);
        if (Reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    OpenWithDesktop(QFileInfo(Absolute).absolutePath());
}
