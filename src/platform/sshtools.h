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

// The destination ssh and ssh-copy-id are given: "user@host", or the host alone when User is ''
// (ssh then logs in under the local user's name, or the one its own configuration gives for that
// host); an IPv6 literal bare, the way ssh takes it.
QString SSHDestination(const QString& User, const QString& Host);

// What sshfs mounts, the server's root folder: "user@host:/", or "host:/" when User is ''; an
// IPv6 literal in brackets, so that its colons are not taken for the one before the path.
QString SSHFSSource(const QString& User, const QString& Host);
