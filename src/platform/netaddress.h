#pragma once

#include <QByteArray>

#include <optional>
#include <sys/socket.h>

// The address of one host (IPv4 or IPv6), in the form the socket calls take it.
struct TNetAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    int Family() const { return Storage.ss_family; }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&Storage); }
    // The same host: the same family and address, and for an IPv6 address of a link the same
    // link where both name one. Ports are not compared.
    bool SameHost(const TNetAddress& Other) const;
    // The address as text ("192.0.2.1", "fe80::1%2").
    QByteArray ToText() const;

    // The address that Length bytes at Address hold; nothing for another family.
    static std::optional<TNetAddress> From(const sockaddr* Address, socklen_t Length);
};

// Text that is an address in itself ("192.0.2.1", "::1", "fe80::1%eth0"); nothing for anything
// else, a host name included. Never asks a name server.
std::optional<TNetAddress> ParseNumericAddress(const QByteArray& Text);

// The first address that the system's name lookup (the hosts file, DNS, ...) gives for Name, as
// any program that connects to it would take; nothing when it has none. Blocks for as long as the
// lookup takes, which may be many seconds when a name server does not answer.
std::optional<TNetAddress> LookUpHostAddress(const QByteArray& Name);
