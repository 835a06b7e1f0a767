#pragma once

#include <QString>

// A server address as a share holds it: a host name, an IPv4 address, or an IPv6 literal written
// bare ("fe80::1") or in brackets ("[fe80::1]"). A host name never holds a colon, so a colon
// marks an IPv6 literal.

// The host alone, as ssh, ping and name lookups take it: an IPv6 literal without its brackets.
QString BareHost(const QString& Host);

// The host as it is written before ":port" or ":path", and in a URL: an IPv6 literal in brackets,
// so that its own colons are not read as that separator.
QString HostForURL(const QString& Host);
