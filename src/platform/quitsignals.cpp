#include "quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int SignalCount = int(std::size(TQuitSignals::Signals));

volatile std::sig_atomic_t PipeWriteFd = -1;
// Which of the signals came already.
volatile std::sig_atomic_t Received[SignalCount] = {};
// A child between fork and exec still runs this handler; its signals are not ours to act on.
pid_t OwnerPid = 0;
struct sigaction PreviousActions[SignalCount];

void OnQuitSignal(int Signal) {
    const int SavedErrno = errno;
    if (::getpid() == OwnerPid && PipeWriteFd >= 0) {
        for (int Index = 0; Index < SignalCount; ++Index) {
            if (TQuitSignals::Signals[Index] != Signal)
                continue;
            // The same signal again: the first one has not ended the program, so the main thread
            // cannot act on it (it is busy, or stuck while quitting). Ending now without saving
            // is better than not ending. The signal is blocked while this runs, so the one raised
            // here ends the program as soon as this returns.
            if (Received[Index]) {
                ::signal(Signal, SIG_DFL);
                ::raise(Signal);
                errno = SavedErrno;
                return;
            }
            Received[Index] = 1;
        }
        const unsigned char Number = static_cast<unsigned char>(Signal);
        // A full pipe already holds a request; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t Written = ::write(PipeWriteFd, &Number, 1);
    }
    errno = SavedErrno;
}

} // namespace

TQuitSignals::TQuitSignals() {
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FReadFd = Pipe[0];
    OwnerPid = ::getpid();
    for (volatile std::sig_atomic_t& Seen : Received)
        Seen = 0;
    PipeWriteFd = Pipe[1];
    struct sigaction Action {};
    Action.sa_handler = OnQuitSignal;
    sigemptyset(&Action.sa_mask);
    // Interrupted system calls of the main thread carry on; the pipe is read from the event loop.
    Action.sa_flags = SA_RESTART;
    for (int Index = 0; Index < SignalCount; ++Index)
        ::sigaction(Signals[Index], &Action, &PreviousActions[Index]);
}

TQuitSignals::~TQuitSignals() {
    if (FReadFd < 0)
        return;
    for (int Index = 0; Index < SignalCount; ++Index)
        ::sigaction(Signals[Index], &PreviousActions[Index], nullptr);
    delete FNotifier;
    const int WriteFd = PipeWriteFd;
    PipeWriteFd = -1;
    ::close(WriteFd);
    ::close(FReadFd);
    FReadFd = -1;
}

void TQuitSignals::Watch(QObject* Context, std::function<void(int Signal)> Requested) {
    FRequested = std::move(Requested);
    if (FReadFd < 0 || FNotifier)
        return;
    FNotifier = new QSocketNotifier(FReadFd, QSocketNotifier::Read, Context);
    QObject::connect(FNotifier, &QSocketNotifier::activated, FNotifier, [this] { ReadPipe(); });
    // A signal that came during start-up is waiting already.
    ReadPipe();
}

void TQuitSignals::ReadPipe() {
    int First = 0;
    unsigned char Numbers[16];
    for (;;) {
        const ssize_t Size = ::read(FReadFd, Numbers, sizeof Numbers);
        if (Size < 0 && errno == EINTR)
            continue;
        if (Size <= 0)
            break;
        if (First == 0)
            First = Numbers[0];
    }
    if (First == 0 || FDelivered)
        return;
    FDelivered = true;
    if (FRequested)
        FRequested(First);
}
