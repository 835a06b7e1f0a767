#pragma once

#include <QString>

// True when a TCP connection to Host (a name or an address, IPv6 in brackets or not) on Port is
// accepted within TimeoutMs. Every address the name has is tried until the time is up; the
// connection is closed again at once. Refused, unreachable and timed out all give false, as do an
// empty host, a host that could be read as an option or holds a control character, and a port
// outside 1 to 65535. The name lookup itself is not bounded by TimeoutMs; the wait lets the
// application's events run, and a stopped wait gives false at once.
bool CanConnectTCP(const QString& Host, int Port, int TimeoutMs);
