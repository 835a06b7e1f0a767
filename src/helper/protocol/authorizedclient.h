#pragma once

#include "messageport.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The one program, run by the one user, that the helper answers. The installer records it when
// the user installs the helper from the application; the helper reads it at start.
struct TAuthorizedClient {
    uid_t Uid = uid_t(-1);
    // Absolute, symbolic links resolved: what /proc shows as the program of the process.
    QString Executable;

    bool Admits(const TMessagePeer& Peer) const;
};

// Where the record lives on an installed system.
QString AuthorizedClientFile();
// Where the helper reads it: AuthorizedClientFile(), or $DROVANA_HELPER_CLIENT_FILE (tests and a
// helper started by the installer into another root).
QString AuthorizedClientPathInUse();

QByteArray FormatAuthorizedClient(const TAuthorizedClient& Client);
bool ParseAuthorizedClient(const QByteArray& Text, TAuthorizedClient* Client, QString* ErrorText);
bool ReadAuthorizedClient(const QString& Path, TAuthorizedClient* Client, QString* ErrorText);
