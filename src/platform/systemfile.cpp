/*
 * Reads a file block by block until read returns zero, not trusting its reported size.
 */
#include "systemfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

QByteArray ReadSystemFile(const QByteArray& Path) {
    QByteArray Data;
    const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return Data;
    char Buffer[16384];
    while (true) {
        const ssize_t Count = ::read(Fd, Buffer, sizeof Buffer);
        if (Count > 0) {
            Data.append(Buffer, Count);
            continue;
        }
        // Interrupted reads are retried; any other error stops with the data read so far.
        if (Count < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(Fd);
    return Data;
}
