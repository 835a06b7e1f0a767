/*
 * Probes whether a TCP port accepts connections: the host is checked, looked up on a task run by
 * RunAbandonable, and each resolved address is tried with a non-blocking connect, all sharing one
 * deadline, so later addresses get only the time earlier ones left.
 */
#include "tcpprobe.h"

#include "backgroundwait.h"
#include "hostaddress.h"
#include "shellquote.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A non-blocking connect to one address, given at most the time left.
bool ConnectsWithin(const addrinfo& Address, QDeadlineTimer Deadline) {
    const int Fd =
        ::socket(Address.ai_family, Address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, Address.ai_protocol);
    if (Fd < 0)
        return false;
    bool Connected = ::connect(Fd, Address.ai_addr, Address.ai_addrlen) == 0;
    // EINPROGRESS means the handshake goes on; the socket turning writable marks its end, and
    // SO_ERROR tells whether it succeeded.
    if (!Connected && errno == EINPROGRESS) {
        while (true) {
            pollfd Wait{Fd, POLLOUT, 0};
            // An expired deadline gives 0 here, so poll returns at once and the attempt counts as
            // failed; a poll timeout also leaves Connected false.
            const int Ready = ::poll(&Wait, 1, int(Deadline.remainingTime()));
            if (Ready < 0 && errno == EINTR)
                continue;
            if (Ready == 1) {
                int Error = 0;
                socklen_t Length = sizeof Error;
                Connected = ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) == 0 && Error == 0;
            }
            break;
        }
    }
    ::close(Fd);
    return Connected;
}

} // namespace

namespace {

bool CanConnectTCPHere(const QString& Host, int Port, int TimeoutMs) {
    const QString Name = BareHost(Host);
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    // The port is given as digits, so no service name is looked up.
    Hints.ai_flags = AI_NUMERICSERV;
    addrinfo* Addresses = nullptr;
    if (::getaddrinfo(Name.toUtf8().constData(), QByteArray::number(Port).constData(), &Hints, &Addresses) !=
        0)
        return false;
    const QDeadlineTimer Deadline(std::max(0, TimeoutMs));
    bool Connected = false;
    // Stops at the first address that connects or once the deadline has passed.
    for (const addrinfo* Address = Addresses; Address && !Connected && !Deadline.hasExpired();
         Address = Address->ai_next)
        Connected = ConnectsWithin(*Address, Deadline);
    ::freeaddrinfo(Addresses);
    return Connected;
}

} // namespace

bool CanConnectTCP(const QString& Host, int Port, int TimeoutMs) {
    if (Host.isEmpty() || !IsSafeOperand(Host) || Port < 1 || Port > 65535)
        return false;
    // The name lookup cannot be interrupted: a stopped wait leaves it to end alone.
    auto Connected = std::make_shared<std::atomic<bool>>(false);
    // The shared flag, copied into the task, stays alive if the wait is abandoned while the lookup
    // still runs; it starts false, which is what the caller then reads.
    RunAbandonable(
        [Connected, Host, Port, TimeoutMs] { *Connected = CanConnectTCPHere(Host, Port, TimeoutMs); });
    return *Connected;
}
