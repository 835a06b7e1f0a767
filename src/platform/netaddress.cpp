/*
 * Turns text into a socket address and back. FirstAddress runs getaddrinfo and keeps the first
 * IPv4 or IPv6 entry that From accepts; with AI_NUMERICHOST (ParseNumericAddress) it never asks a
 * name server, and without it (LookUpHostAddress) it uses the full system lookup. From copies
 * exactly the bytes of a sockaddr_in or sockaddr_in6 and records that length, and SameHost and
 * ToText read Storage by its family.
 */
#include "netaddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {

std::optional<TNetAddress> FirstAddress(const QByteArray& Text, int Flags) {
    // Empty text, or text with an embedded NUL that the C call would cut short, gives nothing
    // without a lookup.
    if (Text.isEmpty() || Text.contains('\0'))
        return std::nullopt;
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    // One entry per address rather than one per kind of socket.
    Hints.ai_socktype = SOCK_DGRAM;
    Hints.ai_flags = Flags;
    addrinfo* Found = nullptr;
    if (::getaddrinfo(Text.constData(), nullptr, &Hints, &Found) != 0)
        return std::nullopt;
    std::optional<TNetAddress> Result;
    // Entries of a family From refuses are passed over; the loop ends at the first one accepted.
    for (const addrinfo* A = Found; A && !Result; A = A->ai_next)
        Result = TNetAddress::From(A->ai_addr, A->ai_addrlen);
    ::freeaddrinfo(Found);
    return Result;
}

} // namespace

std::optional<TNetAddress> TNetAddress::From(const sockaddr* Address, socklen_t Length) {
    if (!Address)
        return std::nullopt;
    socklen_t Needed = 0;
    if (Address->sa_family == AF_INET)
        Needed = sizeof(sockaddr_in);
    else if (Address->sa_family == AF_INET6)
        Needed = sizeof(sockaddr_in6);
    // Another family, or a Length shorter than that family's struct, gives nothing.
    if (Needed == 0 || Length < Needed)
        return std::nullopt;
    TNetAddress Result;
    std::memcpy(&Result.Storage, Address, Needed);
    Result.Length = Needed;
    return Result;
}

bool TNetAddress::SameHost(const TNetAddress& Other) const {
    // Length 0 is a default address: it is never the same host, not even as itself.
    if (Family() != Other.Family() || Length == 0)
        return false;
    if (Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(Storage).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(Other.Storage).sin_addr.s_addr;
    const auto& A = reinterpret_cast<const sockaddr_in6&>(Storage);
    const auto& B = reinterpret_cast<const sockaddr_in6&>(Other.Storage);
    if (std::memcmp(&A.sin6_addr, &B.sin6_addr, sizeof A.sin6_addr) != 0)
        return false;
    // A zero scope id matches any scope: "fe80::1" is the same host as "fe80::1%2", but "%2" and
    // "%3" are not.
    return A.sin6_scope_id == 0 || B.sin6_scope_id == 0 || A.sin6_scope_id == B.sin6_scope_id;
}

QByteArray TNetAddress::ToText() const {
    char Text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (Family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Storage).sin_addr, Text, sizeof Text);
        return QByteArray(Text);
    }
    if (Family() != AF_INET6)
        return QByteArray();
    const auto& A = reinterpret_cast<const sockaddr_in6&>(Storage);
    ::inet_ntop(AF_INET6, &A.sin6_addr, Text, sizeof Text);
    QByteArray Result(Text);
    // The scope is written as its number, not as an interface name, so an address on link 2 reads
    // "fe80::1%2".
    if (A.sin6_scope_id != 0)
        Result += '%' + QByteArray::number(A.sin6_scope_id);
    return Result;
}

std::optional<TNetAddress> ParseNumericAddress(const QByteArray& Text) {
    return FirstAddress(Text, AI_NUMERICHOST);
}

std::optional<TNetAddress> LookUpHostAddress(const QByteArray& Name) {
    return FirstAddress(Name, 0);
}
