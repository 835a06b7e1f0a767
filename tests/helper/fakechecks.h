#pragma once

// Stand-ins for the helper's checks of plain servers: ones that answer at once, and ones that run
// until the test lets them end, each with a descriptor of its own to wait on as a ping has; and
// what the tests of passes read back.

#include "serverwatch.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

// The statuses of the watch list, in list order.
QList<QByteArray> StatusesOf(const THelperState& State);

// Answered as soon as it is started.
class TAnsweredCheck : public TRunningCheck {
public:
    explicit TAnsweredCheck(bool Answer) : FAnswer(Answer) {}
    int Fd() const override { return -1; }
    qint64 MsUntilDue() const override { return 0; }
    std::optional<bool> Answer() override { return FAnswer; }

private:
    bool FAnswer;
};

// Checks that run until the test releases them; those of servers marked up then answer. Safe to
// use from a helper loop on another thread.
class TCheckGate {
public:
    // The checks of this gate; SSH sessions are looked for in Processes.
    TServerChecks Checks(const TProcessArguments& Processes = {});
    void SetUp(const QByteArray& Address, bool Up);
    // Lets the checks under way end.
    void ReleaseRunning();
    // Lets the check that started first among those under way end.
    void ReleaseOldest();
    // From now on every check ends as soon as it starts.
    void Open();
    // Waits until exactly Count checks are under way; false after half a minute, so that a broken
    // test ends.
    bool WaitForRunning(int Count);
    int Running();
    int MostRunning();
    // The addresses checked, in the order their checks started.
    QList<QByteArray> Started();

private:
    class TCheck;
    void Release(TCheck* Check);

    std::mutex FLock;
    std::condition_variable FChanged;
    std::list<TCheck*> FLive;
    QSet<QByteArray> FUp;
    QList<QByteArray> FStarted;
    bool FOpen = false;
    int FMostRunning = 0;
};
