#include "mounttools_routes.h"

#include "servicelog.h"

namespace {

void LogNotAvailable(const TNetworkShare& Share, const char* What) {
    AddToLog(QLatin1String(What) + QStringLiteral(" is not available yet on this system (") + Share.MenuName +
                 QLatin1Char(')'),
             true);
}

} // namespace

bool MountWithCommandLine(TNetworkShares&, TNetworkShare& Share) {
    LogNotAvailable(Share, "Mounting into a custom folder");
    return false;
}

bool MountWithSSHFS(TNetworkShares&, TNetworkShare Share) {
    LogNotAvailable(Share, "Mounting SSHFS shares");
    return false;
}

bool OpenSSHTerminal(const QString&, TNetworkShare Share) {
    LogNotAvailable(Share, "Opening SSH sessions");
    return false;
}

bool IsSSHSessionActive(TNetworkShare) {
    return false;
}

bool CloseSSHSession(TNetworkShare Share) {
    LogNotAvailable(Share, "Closing SSH sessions");
    return true;
}

QString SSHFSExecutablePath() {
    return QStringLiteral("/usr/bin/sshfs");
}
