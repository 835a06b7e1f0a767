#pragma once

#include "serverstatus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

// Plain servers checked at the same time in a pass when each check is a ping process (echo
// requests sent by the helper itself have a bound of their own). A check of a server that is
// away lasts its whole one-second deadline, so a pass over N of them lasts about
// N / ConcurrentChecks seconds. 64 puts the few dozen servers of a large setup into one second,
// so that one that comes back is seen within a cycle of about three seconds, and the 2000 of the
// largest list into half a minute. More would shorten only such long passes, at a process (well
// under a megabyte of its own) and a descriptor for each running check; the helper shares its
// descriptors with up to 512 waiting connections under the usual limit of 1024.
constexpr int ConcurrentChecks = 64;

// One check of a plain server under way. Dropping it ends the check.
class TRunningCheck {
public:
    virtual ~TRunningCheck() = default;
    // Readable once the answer is there; -1 when there is nothing to wait on.
    virtual int Fd() const = 0;
    // Milliseconds until the check must be looked at whatever its Fd says (0: now); -1 when only
    // its Fd tells.
    virtual qint64 MsUntilDue() const = 0;
    // True when the server answered, false when it did not; nothing while the check still runs.
    virtual std::optional<bool> Answer() = 0;
};

// The argument lists of processes, as SSH sessions are looked for in them.
using TProcessArguments = QList<QList<QByteArray>>;

// How entries are checked; tests put their own in.
struct TServerChecks {
    // Plain servers checked at the same time in a pass.
    int AtOnce = ConcurrentChecks;
    // Starts checking a plain server; nullptr when the check cannot start, which counts as no
    // answer.
    std::function<std::unique_ptr<TRunningCheck>(const TServerStatus& Entry)> StartPing;
    // The processes that SSH sessions are looked for in, read once per pass.
    std::function<TProcessArguments()> ReadProcesses;
    // The name of the account those processes belong to. The application names it as the user of
    // a session it started without a user name, whose ssh then names the host alone.
    QString ClientAccount;
    // Takes in what has arrived for the checks under way (when they share a socket), once each
    // time before their answers are asked for; optional.
    std::function<void()> TakeArrivals;
};

// The real checks: echo requests of the helper's own for plain servers (EchoServerChecks), the
// process table of the client's user for SSH. Where raw sockets are not allowed, a ping process
// checks each plain server instead, and Log is told so once.
TServerChecks SystemServerChecks(uid_t ClientUid, const std::function<void(const QString& Text)>& Log = {});

// Starts one ping of Entry's server, judged by ping's exit status, so that host names work as
// well as addresses; nullptr for an address that could be read as an option (nothing runs then).
std::unique_ptr<TRunningCheck> StartPingServer(const TServerStatus& Entry);

// The argument lists of the processes of one user.
TProcessArguments ProcessArgumentsOf(uid_t Uid);

// True when one of Processes is an SSH session to Entry's SSHUser@Address, or to Address alone
// when SSHUser is ClientAccount (the account whose processes they are).
bool HasSSHSession(const TProcessArguments& Processes, const TServerStatus& Entry,
                   const QString& ClientAccount = QString());

// Whether the argument list of one process is the session being looked for: Target must be one
// whole argument; the program must be sshpass, or without a password also ssh itself; file
// transfers, agents and grep never count.
bool IsSSHSessionCommand(const QList<QByteArray>& Arguments, const QByteArray& Target, bool ThroughSSHPass);

// Returns once one of Fds is readable or TimeoutMs (-1: no limit) has passed; the helper answers
// requests meanwhile.
using TPassWait = std::function<void(const std::vector<int>& Fds, qint64 TimeoutMs)>;

// One status pass over the watch list, in list order, with up to Bound plain servers checked at
// a time (0: Checks.AtOnce). Wait runs while checks are under way, so requests are answered then
// and may change the list: an answer lands only in the list its check began on, the pass goes no
// further than the list's current end, nor further than the length it had at the start.
void UpdateServerStatuses(THelperState& State, bool Force, const TServerChecks& Checks, const TPassWait& Wait,
                          int Bound = 0);
