/*
 * Builds an AF_UNIX address from a file path.
 */
#include "unixaddress.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>

bool FillUnixAddress(const QString& Path, sockaddr_un& Address) {
    const QByteArray Bytes = QFile::encodeName(Path);
    std::memset(&Address, 0, sizeof Address);
    Address.sun_family = AF_UNIX;
    // The memset leaves the terminating zero, so the name must be shorter than sun_path.
    if (Bytes.isEmpty() || size_t(Bytes.size()) >= sizeof Address.sun_path)
        return false;
    std::memcpy(Address.sun_path, Bytes.constData(), size_t(Bytes.size()));
    return true;
}
