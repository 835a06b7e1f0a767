/*
 * Stands in for the helper's server checks with checks that run until the test lets them end.
 * Checks registers each started check in FLive, under the one mutex FLock that every method takes.
 * ReleaseRunning, ReleaseOldest and Open answer checks from the FUp set and bump each check's
 * eventfd so that a waiting poll wakes. A check's destructor removes it from FLive and notifies
 * FChanged, which is what WaitForRunning waits on.
 */
#include "fakechecks.h"

#include <chrono>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

class TCheckGate::TCheck : public TRunningCheck {
public:
    TCheck(TCheckGate& Gate, const QByteArray& Address)
        : FGate(Gate), FAddress(Address), FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TCheck() override {
        {
            // Removed under the lock so that no later release reaches a destroyed check.
            std::lock_guard Guard(FGate.FLock);
            FGate.FLive.remove(this);
        }
        FGate.FChanged.notify_all();
        ::close(FFd);
    }
    int Fd() const override { return FFd; }
    qint64 MsUntilDue() const override { return -1; }
    std::optional<bool> Answer() override {
        std::lock_guard Guard(FGate.FLock);
        return FAnswer;
    }

private:
    friend class TCheckGate;
    TCheckGate& FGate;
    const QByteArray FAddress;
    const int FFd;
    std::optional<bool> FAnswer;
};

TServerChecks TCheckGate::Checks(const TProcessArguments& Processes) {
    TServerChecks Checks;
    Checks.StartPing = [this](const TServerStatus& Entry) -> std::unique_ptr<TRunningCheck> {
        auto Check = std::make_unique<TCheck>(*this, Entry.Address);
        std::lock_guard Guard(FLock);
        FLive.push_back(Check.get());
        FStarted << Entry.Address;
        // High-water mark: three checks live at once, then two ending, leaves it at 3.
        FMostRunning = std::max(FMostRunning, int(FLive.size()));
        // With the gate open, the check already has its answer when the caller gets it.
        if (FOpen)
            Release(Check.get());
        FChanged.notify_all();
        return Check;
    };
    Checks.ReadProcesses = [Processes] { return Processes; };
    return Checks;
}

// Called with FLock held.
void TCheckGate::Release(TCheck* Check) {
    // A check answers only once, so a second release neither changes its answer nor writes to its
    // eventfd again.
    if (Check->FAnswer)
        return;
    // FUp is read at release rather than at start, so SetUp between the two still counts.
    Check->FAnswer = FUp.contains(Check->FAddress);
    const uint64_t One = 1;
    [[maybe_unused]] const ssize_t Written = ::write(Check->FFd, &One, sizeof One);
}

void TCheckGate::SetUp(const QByteArray& Address, bool Up) {
    std::lock_guard Guard(FLock);
    if (Up)
        FUp.insert(Address);
    else
        FUp.remove(Address);
}

void TCheckGate::ReleaseRunning() {
    std::lock_guard Guard(FLock);
    for (TCheck* Check : FLive)
        Release(Check);
}

void TCheckGate::ReleaseOldest() {
    std::lock_guard Guard(FLock);
    // FLive is filled with push_back, so the first unanswered check is the one that started
    // earliest.
    for (TCheck* Check : FLive)
        if (!Check->FAnswer) {
            Release(Check);
            return;
        }
}

void TCheckGate::Open() {
    std::lock_guard Guard(FLock);
    FOpen = true;
    for (TCheck* Check : FLive)
        Release(Check);
}

bool TCheckGate::WaitForRunning(int Count) {
    std::unique_lock Guard(FLock);
    // The count is tested under the lock after each notify, and on entry.
    return FChanged.wait_for(Guard, std::chrono::seconds(30), [&] { return int(FLive.size()) == Count; });
}

int TCheckGate::Running() {
    std::lock_guard Guard(FLock);
    return int(FLive.size());
}

int TCheckGate::MostRunning() {
    std::lock_guard Guard(FLock);
    return FMostRunning;
}

QList<QByteArray> TCheckGate::Started() {
    std::lock_guard Guard(FLock);
    return FStarted;
}

QList<QByteArray> StatusesOf(const THelperState& State) {
    QList<QByteArray> Result;
    for (const TServerStatus& S : State.WatchList)
        Result << S.Status;
    return Result;
}
