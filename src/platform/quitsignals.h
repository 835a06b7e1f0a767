#pragma once

#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <functional>

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, a closed terminal, `kill`) ask the program to
// quit rather than end it on the spot. The handler itself only writes the signal's number into a
// pipe, which is all a signal handler may safely do; the main thread reads the pipe through a
// socket notifier and quits the way the user's Quit does. The same signal a second time ends the
// program at once, as the signal would without a handler: the first one could not be acted on
// (the main thread is busy, or stuck in quitting), and a program that never ends is worse than one
// that ends without saving. One object at a time.
class TQuitSignals {
public:
    // Installs the handlers at once: a signal that comes before Watch waits in the pipe.
    TQuitSignals();
    // Puts the previous handlers back.
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    bool Installed() const { return FReadFd >= 0; }

    // Once the application object exists: Requested runs on the main thread with the number of
    // the first signal, as long as Context lives. Other signals of the three are taken as the same
    // request and change nothing (a session that ends sends SIGTERM and SIGHUP together).
    void Watch(QObject* Context, std::function<void(int Signal)> Requested);

    // The signals handled here.
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    void ReadPipe();

    int FReadFd = -1;
    bool FDelivered = false;
    std::function<void(int)> FRequested;
    QPointer<QSocketNotifier> FNotifier;
};
