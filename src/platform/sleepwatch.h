#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Tells when the computer is about to sleep and when it woke up, as the login manager (logind)
// announces it on the system bus with PrepareForSleep. While awake the watcher holds a delay lock
// on sleep, so that the system waits for WillSleep to have run before it sleeps; the lock is given
// back as soon as WillSleep returns, and taken again after waking.
class TSleepWatcher : public QObject {
    Q_OBJECT

public:
    // Both functions run on the thread of the watcher, from its event loop.
    TSleepWatcher(std::function<void()> WillSleep, std::function<void()> DidWake, QObject* Parent = nullptr);
    ~TSleepWatcher() override;
    TSleepWatcher(const TSleepWatcher&) = delete;
    TSleepWatcher& operator=(const TSleepWatcher&) = delete;

    // Gives the lock back and tells nothing more (the watcher may still be on its way out).
    void Stop();

private slots:
    void PrepareForSleep(bool Start);

private:
    void TakeInhibitor();
    void ReleaseInhibitor();

    std::function<void()> FWillSleep;
    std::function<void()> FDidWake;
    QString FConnectionName;
    // Connected to the login manager's signal; false when the system bus could not be reached.
    bool FWatching = false;
    // The lock is wanted while awake; an answer that comes after the computer went to sleep is
    // let go at once.
    bool FWantInhibitor = false;
    bool FInhibitorAsked = false;
    int FInhibitor = -1;
};
