#pragma once

#include "mounttools.h"

// A share of Type on the server URL with a login, for tests of the routines that reach a server
// with the share's credentials.
inline TNetworkShare LoginShare(TNetworkShareType Type, const QString& URL, int Port, const QString& Username,
                                const QString& Password, const QString& Domain = QString()) {
    TNetworkShare Share;
    InitShare(Share);
    Share.MenuName = QStringLiteral("login share");
    Share.ShareType = Type;
    Share.URL = URL;
    Share.Port = Port;
    Share.Username = Username;
    Share.Password = Password;
    Share.Domain = Domain;
    return Share;
}
