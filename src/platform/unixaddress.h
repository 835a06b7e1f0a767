#pragma once

#include <QString>

#include <sys/un.h>

// Address holds the AF_UNIX socket name Path; false (and an unusable address) when Path is empty
// or too long for a socket name.
bool FillUnixAddress(const QString& Path, sockaddr_un& Address);
