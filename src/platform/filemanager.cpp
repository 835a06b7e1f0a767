/*
 * Opens paths by running the desktop's opener program without waiting for it, and reveals paths
 * through the FileManager1 service on the session bus, falling back to opening the parent folder.
 * A start failure, or an exit by signal or with a non-zero status, goes to one optional report
 * function. The program name is file-level state that SetDesktopOpenProgram replaces, and each
 * open reads it at the time of the call.
 */
#include "filemanager.h"

#include "processrunner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

namespace {

QString OpenProgram = QStringLiteral("xdg-open");

// While this holds an empty function, ReportFailure drops the message.
std::function<void(const QString&)>& FailureReport() {
    static std::function<void(const QString&)> Report;
    return Report;
}

void ReportFailure(const QString& Path, const QString& Reason) {
    if (FailureReport())
        FailureReport()(QStringLiteral("Unable to open ") + Path + QStringLiteral(": ") + Reason);
}

// xdg-open has no "--", so a relative path that looks like an option gets a "./" in front.
QString AsOperand(const QString& Path) {
    // Example: "-x.pdf" becomes "./-x.pdf", while "/tmp/-x" starts with '/' and stays as it is.
    return Path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + Path : Path;
}

} // namespace

QString DesktopOpenProgram() {
    return OpenProgram;
}

void SetDesktopOpenProgram(const QString& Program) {
    OpenProgram = Program;
}

void SetDesktopOpenFailureReport(std::function<void(const QString&)> Report) {
    FailureReport() = std::move(Report);
}

void OpenWithDesktop(const QString& Path) {
    TProcessRequest Request;
    Request.Program = OpenProgram;
    Request.Arguments = {AsOperand(Path)};
    // The file manager it starts is the user's, and speaks the user's language.
    Request.UserEnvironment = true;
    // Copied into the callback, which runs only once the process has ended, so that the message
    // names the program that was run even if SetDesktopOpenProgram changed it in the meantime.
    const QString Program = OpenProgram;
    QString ErrorText;
    // With nothing on the desktop to take the path, xdg-open only says so in its exit status.
    const bool Started =
        StartDetachedProcess(Request, &ErrorText, [Path, Program](const TProcessResult& Result) {
            // An end by signal is reported as such, and exit status 0 reports nothing.
            if (Result.Signalled)
                ReportFailure(Path,
                              Program + QStringLiteral(" ended by signal ") + QString::number(Result.Signal));
            else if (Result.ExitStatus != 0)
                ReportFailure(Path, Program + QStringLiteral(" ended with exit status ") +
                                        QString::number(Result.ExitStatus));
        });
    // When the process cannot be started, the starter's error text is reported at once.
    if (!Started)
        ReportFailure(Path, ErrorText);
}

void RevealInFileManager(const QString& Path) {
    const QString Absolute = QFileInfo(Path).absoluteFilePath();
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (Bus.isConnected()) {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        Call << QStringList{QUrl::fromLocalFile(Absolute).toString(QUrl::FullyEncoded)} << QString();
        // Blocks for up to 5 s. An error reply or a timeout falls through to opening the folder.
        const QDBusMessage Reply = Bus.call(Call, QDBus::Block, 5000);
        if (Reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    // absolutePath is the folder that holds the item, so "/home/u/a.txt" opens "/home/u".
    OpenWithDesktop(QFileInfo(Absolute).absolutePath());
}
