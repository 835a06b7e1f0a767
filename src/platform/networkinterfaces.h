#pragma once

#include <QList>
#include <QString>

// One network service of this machine: a network interface other than loopback.
struct TNetworkInterfaceInfo {
    // The connection's name from NetworkManager when it runs, else the kind of interface
    // ("Ethernet", "Wi-Fi", ...).
    QString Name;
    QString Device;
    // The first IPv4 address, '' when there is none.
    QString IPv4Address;
    // Up, running and with an IPv4 address.
    bool Online = false;
};

// The interfaces in the order of their interface index.
QList<TNetworkInterfaceInfo> ListNetworkInterfaces();

// True when some interface other than loopback is up, running and has an IPv4 address.
bool IsAnyNetworkInterfaceActive();
