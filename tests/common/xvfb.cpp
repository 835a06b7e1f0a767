/*
 * Starts a private Xvfb with posix_spawnp and no Qt, and learns its display number from a pipe;
 * two xcb helpers read window properties. The constructor either leaves a running child with
 * FDisplay set, or sets FError and leaves FPid at -1. EndReason polls the child without blocking
 * and keeps how it ended in FEnded. The destructor terminates and reaps only a child that
 * EndReason has not already reaped.
 */
#include "xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// This limit applies to each poll for more bytes, not to the whole read.
constexpr int StartTimeoutMs = 30000;

} // namespace

TXvfb::TXvfb() {
    int Pipe[2];
    // O_CLOEXEC keeps both ends out of the child except the copy dup2 makes on descriptor 3, which
    // does not inherit close-on-exec.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) {
        FError = QStringLiteral("no pipe");
        return;
    }
    // Xvfb writes the display it chose to descriptor 3, which is the pipe's writing end.
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 3);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    const char* Arguments[] = {"Xvfb",    "-displayfd", "3",           "-nolisten", "tcp",
                               "-screen", "0",          "1280x800x24", nullptr};
    pid_t Pid = -1;
    const int Spawned =
        posix_spawnp(&Pid, "Xvfb", &Actions, nullptr, const_cast<char* const*>(Arguments), environ);
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    if (Spawned != 0) {
        ::close(Pipe[0]);
        FError = QStringLiteral("Xvfb cannot be started: ") + QString::fromLocal8Bit(std::strerror(Spawned));
        return;
    }
    // The parent has closed its own writing end, so if Xvfb ends without writing, read returns 0
    // and the loop stops instead of waiting out the timeout.
    FPid = Pid;
    QByteArray Number;
    pollfd Wait{Pipe[0], POLLIN, 0};
    // Reads until the text ends with a newline. A poll timeout or error, end of file or a read
    // error stops the loop early. For example, "1\n" gives the display ":1".
    while (!Number.endsWith('\n') && ::poll(&Wait, 1, StartTimeoutMs) > 0) {
        char Buffer[16];
        const ssize_t Size = ::read(Pipe[0], Buffer, sizeof Buffer);
        if (Size <= 0)
            break;
        Number.append(Buffer, int(Size));
    }
    ::close(Pipe[0]);
    // Without a whole line the display is unknown, so the server is killed and reaped, leaving no
    // zombie, and Running becomes false.
    if (!Number.endsWith('\n')) {
        FError = QStringLiteral("Xvfb did not say which display it took");
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
        return;
    }
    FDisplay = QLatin1Char(':') + QString::fromLatin1(Number.trimmed());
}

// WNOHANG makes waitpid return 0 while the child runs, which gives an empty text. Once the child
// is reaped its result is kept in FEnded, because a second waitpid on the same pid would fail.
QString TXvfb::EndReason() {
    if (FPid <= 0)
        return FError.isEmpty() ? QStringLiteral("Xvfb was not started") : FError;
    if (!FEnded.isEmpty())
        return FEnded;
    int Status = 0;
    if (::waitpid(FPid, &Status, WNOHANG) != FPid)
        return QString();
    FEnded =
        WIFSIGNALED(Status)
            ? QStringLiteral("Xvfb at %1 was ended by signal %2").arg(FDisplay).arg(WTERMSIG(Status))
            : QStringLiteral("Xvfb at %1 ended with exit status %2").arg(FDisplay).arg(WEXITSTATUS(Status));
    return FEnded;
}

// A child that EndReason already reaped is left alone, since its pid may belong to another process
// by now. The wait is repeated when a signal interrupts it.
TXvfb::~TXvfb() {
    if (FPid <= 0 || !FEnded.isEmpty())
        return;
    ::kill(FPid, SIGTERM);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A blocking round trip to the server; only_if_exists 0 creates the atom when it is missing. xcb
// allocates the reply with malloc, and it is freed here; a failed request gives XCB_ATOM_NONE.
xcb_atom_t InternAtom(xcb_connection_t* Connection, const char* Name) {
    xcb_intern_atom_reply_t* Reply = xcb_intern_atom_reply(
        Connection, xcb_intern_atom(Connection, 0, uint16_t(std::strlen(Name)), Name), nullptr);
    if (!Reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t Atom = Reply->atom;
    std::free(Reply);
    return Atom;
}

// Asks for one 32-bit unit of type CARDINAL. A property of another type or format, or an empty
// value, gives no value. free is also called on a null reply, which does nothing.
std::optional<uint32_t> ReadCardinalProperty(xcb_connection_t* Connection, xcb_window_t Window,
                                             const char* Name) {
    xcb_get_property_reply_t* Reply = xcb_get_property_reply(
        Connection,
        xcb_get_property(Connection, 0, Window, InternAtom(Connection, Name), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    std::optional<uint32_t> Value;
    if (Reply && Reply->format == 32 && xcb_get_property_value_length(Reply) >= 4)
        Value = *static_cast<const uint32_t*>(xcb_get_property_value(Reply));
    std::free(Reply);
    return Value;
}
