/*
 * Keeps the tool paths in one process-wide setting and builds ssh arguments: fixed options plus an
 * optional port, and destination strings that differ only in how the host is written and in the
 * ":/" suffix.
 */
#include "sshtools.h"

#include "hostaddress.h"

namespace {

// A function-local static, built with the struct's default paths on first use; readers get a copy.
TSSHToolPaths& PathSetting() {
    static TSSHToolPaths Paths;
    return Paths;
}

} // namespace

TSSHToolPaths SSHToolPaths() {
    return PathSetting();
}

void SetSSHToolPaths(const TSSHToolPaths& Paths) {
    PathSetting() = Paths;
}

QStringList SSHConnectionOptions(int Port) {
    QStringList Options = {
        QStringLiteral("-o"),
        QStringLiteral("StrictHostKeyChecking=accept-new"),
        QStringLiteral("-o"),
        QStringLiteral("ConnectTimeout=") + QString::number(SSHConnectTimeoutSeconds),
        QStringLiteral("-o"),
        QStringLiteral("ServerAliveInterval=") + QString::number(SSHServerAliveIntervalSeconds),
        QStringLiteral("-o"),
        QStringLiteral("ServerAliveCountMax=") + QString::number(SSHServerAliveCountMax)};
    // Port 2222 appends "-p" "2222" after the eight option words; Port 0 or below appends nothing.
    if (Port > 0)
        Options << QStringLiteral("-p") << QString::number(Port);
    return Options;
}

namespace {

QString WithUser(const QString& User, const QString& Host) {
    // An empty User gives the host alone, e.g. "host" rather than "@host".
    return User.isEmpty() ? Host : User + QLatin1Char('@') + Host;
}

} // namespace

QString SSHDestination(const QString& User, const QString& Host) {
    return WithUser(User, BareHost(Host));
}

QString SSHFSSource(const QString& User, const QString& Host) {
    return WithUser(User, HostForURL(Host)) + QStringLiteral(":/");
}
