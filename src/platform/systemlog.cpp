/*
 * Sends each line to syslog, opened once across threads with the program's name and PID, then
 * echoes it to stderr.
 */
#include "systemlog.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

void SystemLog(const QString& Line) {
    static std::once_flag Once;
    std::call_once(Once, [] { ::openlog("drovana", LOG_PID, LOG_USER); });
    const QByteArray Bytes = Line.toUtf8();
    ::syslog(LOG_NOTICE, "%s", Bytes.constData());
    std::fprintf(stderr, "%s\n", Bytes.constData());
    std::fflush(stderr);
}
