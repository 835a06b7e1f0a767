/*
 * Converts a server address to its bare form or its URL form, putting only IPv6 literals in
 * brackets.
 */
#include "hostaddress.h"

QString BareHost(const QString& Host) {
    if (Host.size() > 2 && Host.startsWith(QLatin1Char('[')) && Host.endsWith(QLatin1Char(']')))
        return Host.mid(1, Host.size() - 2);
    return Host;
}

QString HostForURL(const QString& Host) {
    const QString Bare = BareHost(Host);
    // No colon means a name or IPv4 address, returned exactly as given.
    if (!Bare.contains(QLatin1Char(':')))
        return Host;
    return QLatin1Char('[') + Bare + QLatin1Char(']');
}
