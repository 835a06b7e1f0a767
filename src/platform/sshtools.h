#pragma once

#include <QString>
#include <QStringList>

// The SSH programs: where they are (settings, so tests can point elsewhere) and the connection
// options every ssh and sshfs we start gets.

struct TSSHToolPaths {
    QString SSHFS = QStringLiteral("/usr/bin/sshfs");
    QString SSHPass = QStringLiteral("/usr/bin/sshpass");
    QString SSH = QStringLiteral("/usr/bin/ssh");
};

TSSHToolPaths SSHToolPaths();
void SetSSHToolPaths(const TSSHToolPaths& Paths);

// How long ssh waits for a server to answer before it gives up.
constexpr int SSHConnectTimeoutSeconds = 10;

// How often ssh asks a quiet server whether it is still there, and how many unanswered asks end
// the connection: a server that stopped answering ends in an error after about 45 seconds
// instead of holding every file access (or the session) for good.
constexpr int SSHServerAliveIntervalSeconds = 15;
constexpr int SSHServerAliveCountMax = 3;

// Options for ssh and sshfs, to go before the target: a server's key is recorded at first contact
// and a changed key is refused, the connection attempt ends after SSHConnectTimeoutSeconds, a
// server that stops answering is given up (keep-alive), and the port is Port (none when Port is 0
// or less, so ssh's own default applies).
QStringList SSHConnectionOptions(int Port);
