/*
 * Sends repeated UDP datagrams through one socket after an IPv4-only name lookup, done in a task
 * that RunAbandonable may leave running.
 */
#include "udpsocket.h"

#include "backgroundwait.h"

#include <atomic>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int SendUdpDatagramsHere(const QString& Host, int Port, const QByteArray& Data, int Count) {
    addrinfo Hints = {};
    // IPv4 only: a host with no IPv4 address, or an IPv6 literal, fails the lookup and nothing is
    // sent.
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_DGRAM;
    Hints.ai_protocol = IPPROTO_UDP;
    addrinfo* Found = nullptr;
    const QByteArray Service = QByteArray::number(Port);
    if (::getaddrinfo(Host.toUtf8().constData(), Service.constData(), &Hints, &Found) != 0 || !Found)
        return 0;
    int Sent = 0;
    // Only the first address found is used.
    const int Socket = ::socket(Found->ai_family, Found->ai_socktype | SOCK_CLOEXEC, Found->ai_protocol);
    if (Socket >= 0) {
        const int On = 1;
        ::setsockopt(Socket, SOL_SOCKET, SO_BROADCAST, &On, sizeof On);
        // A send counts only when the whole datagram went out; a Count of zero or less sends
        // nothing.
        for (int I = 0; I < Count; ++I) {
            if (::sendto(Socket, Data.constData(), static_cast<size_t>(Data.size()), 0, Found->ai_addr,
                         Found->ai_addrlen) == Data.size())
                ++Sent;
        }
        ::close(Socket);
    }
    ::freeaddrinfo(Found);
    return Sent;
}

} // namespace

int SendUdpDatagrams(const QString& Host, int Port, const QByteArray& Data, int Count) {
    // A host name is looked up first, which nothing can interrupt: a stopped wait leaves it alone.
    auto Sent = std::make_shared<std::atomic<int>>(0);
    // The shared counter, copied into the task, keeps the result alive if the wait is stopped
    // first.
    RunAbandonable(
        [Sent, Host, Port, Data, Count] { *Sent = SendUdpDatagramsHere(Host, Port, Data, Count); });
    return *Sent;
}
