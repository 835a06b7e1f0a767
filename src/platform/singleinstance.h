#pragma once

#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <functional>

// One running copy of the program per user. The first start holds a lock in the user's runtime
// folder ($XDG_RUNTIME_DIR, which only that user can enter) and receives datagrams on a socket
// beside it; a later start finds the lock held and sends the first copy a datagram saying that
// it was started again. The kernel drops the lock together with the process that held it, so a
// copy that crashed never blocks the next start, and a socket it left behind is replaced.
class TSingleInstance {
public:
    enum TClaim {
        // This is the one running copy.
        icFirst,
        // Another copy runs and was told that the program was started again.
        icHandedOver,
        // Another copy holds the lock but took no message in time.
        icNoAnswer,
        // There is no private place for the guard; ErrorText says why. The program runs unguarded.
        icUnguarded,
    };

    // Name is the stem of the lock and socket names. Folder replaces the user's runtime folder
    // (tests); it must exist and belong to the user alone.
    explicit TSingleInstance(QString Name, QString Folder = QString());
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Needs no application object, so that a later start can hand over before it connects to the
    // display. Waits at most TimeoutMs for a copy that holds the lock to take the message.
    TClaim Claim(int TimeoutMs = 5000);
    // Why the guard is missing, or what a first copy could not set up (later starts then cannot
    // reach it); '' otherwise.
    QString ErrorText() const { return FError; }
    QString SocketPath() const { return FSocketPath; }

    // First copy only, once the application object exists: Started runs on the main thread after
    // each later start of the same user (starts that arrive together are taken as one), for as
    // long as Context lives.
    void Listen(QObject* Context, std::function<void()> Started);

private:
    bool BecomeFirst();
    bool TellFirst();
    void ReadStarts();

    QString FName;
    QString FFolder;
    QString FLockPath;
    QString FSocketPath;
    QString FError;
    int FLockFd = -1;
    int FSocketFd = -1;
    std::function<void()> FStarted;
    QPointer<QSocketNotifier> FNotifier;
};
