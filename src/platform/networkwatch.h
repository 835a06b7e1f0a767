#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

// Tells when the network configuration of this machine changes: a link going up or down, an IPv4
// address or route coming or going. The kernel reports such changes on an rtnetlink socket; one
// configuration step (a cable plugged in, a connection brought up) sends a burst of messages, and
// the burst is told as one change, FoldMs after its first message.
class TNetworkWatcher : public QObject {
public:
    static constexpr int FoldMs = 200;

    // Changed runs on the thread of the watcher, from its event loop.
    explicit TNetworkWatcher(std::function<void()> Changed, QObject* Parent = nullptr);
    ~TNetworkWatcher() override;
    TNetworkWatcher(const TNetworkWatcher&) = delete;
    TNetworkWatcher& operator=(const TNetworkWatcher&) = delete;

    // Tells nothing more, also of a change already being folded (the watcher may still be on its
    // way out).
    void Stop();
    // False when the kernel's socket could not be opened: no change will be told.
    bool IsWatching() const { return FSocket >= 0; }
    // Why the socket could not be opened; '' while watching.
    QString ErrorText() const { return FError; }

private:
    void ReadMessages();

    std::function<void()> FChanged;
    int FSocket = -1;
    QString FError;
    QSocketNotifier* FNotifier = nullptr;
    QTimer* FFold = nullptr;
};
