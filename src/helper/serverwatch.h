#pragma once

#include "serverstatus.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <sys/types.h>

// How one entry is checked; tests put their own in.
struct TServerChecks {
    std::function<bool(const TServerStatus& Entry)> PingServer;
    std::function<bool(const TServerStatus& Entry)> CheckSSHSession;
};

// The real checks: a ping for plain servers, the process table of the client's user for SSH.
TServerChecks SystemServerChecks(uid_t ClientUid);

// One ping, judged by ping's exit status, so that host names work as well as addresses.
bool PingServer(const TServerStatus& Entry);

// True when a process of ClientUid runs an SSH session to SSHUser@Address.
bool CheckSSHSession(const TServerStatus& Entry, uid_t ClientUid);

// Whether the argument list of one process is the session being looked for: Target must be one
// whole argument; through sshpass the command must mention sshpass, otherwise ssh; file
// transfers, agents and grep never count.
bool IsSSHSessionCommand(const QList<QByteArray>& Arguments, const QByteArray& Target, bool ThroughSSHPass);

// One status pass over the watch list. ServeSlice runs after each entry, so requests are
// answered between entries and the list may change there; no entry is kept across it.
void UpdateServerStatuses(THelperState& State, bool Force, const TServerChecks& Checks,
                          const std::function<void()>& ServeSlice);
