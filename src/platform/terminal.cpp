#include "terminal.h"

#include "processrunner.h"

namespace {

QStringList& CommandSetting() {
    static QStringList Command;
    return Command;
}

} // namespace

QStringList TerminalCommand() {
    if (CommandSetting().isEmpty())
        return {QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")};
    return CommandSetting();
}

void SetTerminalCommand(const QStringList& Command) {
    CommandSetting() = Command;
}

bool OpenTerminalWindow(const QString& Program, const QStringList& Arguments,
                        const QMap<QString, QString>& Environment, QString* ErrorText) {
    const QStringList Terminal = TerminalCommand();
    TProcessRequest Request;
    Request.Program = Terminal.first();
    Request.Arguments = Terminal.mid(1);
    Request.Arguments << Program << Arguments;
    Request.Environment = Environment;
    // The process runner sets the C locale for tools whose output it parses; a window the user
    // works in keeps the user's own locale.
    if (!Request.Environment.contains(QStringLiteral("LC_ALL")))
        Request.Environment.insert(QStringLiteral("LC_ALL"), qEnvironmentVariable("LC_ALL"));
    return StartDetachedProcess(Request, ErrorText);
}
