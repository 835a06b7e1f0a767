#include "echocheck.h"

#include "cfstringtools.h"
#include "echoprobe.h"
#include "hostaddress.h"
#include "monotonicclock.h"
#include "nameresolver.h"
#include "shellquote.h"

#include <algorithm>

namespace {

// Requests sent within this time of one another share one deadline, so that a pass wakes once
// for all of them rather than once per server; each still gets at least EchoAnswerMs.
constexpr qint64 DeadlineSlackMs = 50;

// What the checks of one helper share: the sockets, the names and the deadline of the requests
// just sent.
struct TEchoChecking {
    std::shared_ptr<TEchoProber> Prober;
    std::shared_ptr<TNameResolver> Resolver;
    qint64 SharedDeadlineMs = 0;

    qint64 DeadlineOfRequestSentAt(qint64 NowMs) {
        if (SharedDeadlineMs - NowMs < EchoAnswerMs)
            SharedDeadlineMs = NowMs + EchoAnswerMs + DeadlineSlackMs;
        return SharedDeadlineMs;
    }
};

class TEchoCheck : public TRunningCheck {
public:
    TEchoCheck(std::shared_ptr<TEchoChecking> Checking, const QByteArray& Name)
        : FChecking(std::move(Checking)), FName(Name) {
        TakeFound();
    }
    ~TEchoCheck() override {
        if (FKey != 0)
            FChecking->Prober->Forget(FKey);
    }

    int Fd() const override {
        if (FAnswer)
            return -1;
        if (FKey != 0)
            return FChecking->Prober->Fd(FFamily);
        return FChecking->Resolver->Fd();
    }
    qint64 MsUntilDue() const override { return FAnswer ? 0 : std::max<qint64>(0, FDueMs - MonotonicMs()); }
    std::optional<bool> Answer() override {
        if (FAnswer)
            return FAnswer;
        // What arrived has been taken in for all checks at once (TakeArrivals).
        if (FKey == 0)
            TakeFound();
        else if (FChecking->Prober->Answered(FKey))
            FAnswer = true;
        if (!FAnswer && MonotonicMs() >= FDueMs)
            FAnswer = false;
        return FAnswer;
    }

private:
    // Sends the request once the name's address is known.
    void TakeFound() {
        const TNameResolver::TFound Found = FChecking->Resolver->Find(FName);
        if (Found.State == TNameResolver::TFound::Missing) {
            FAnswer = false;
        } else if (Found.State == TNameResolver::TFound::Pending) {
            FDueMs = Found.LookupStartedMs + NameLookupWaitMs;
        } else {
            FKey = FChecking->Prober->Send(Found.Address);
            FFamily = Found.Address.Family();
            if (FKey == 0)
                FAnswer = false;
            else
                FDueMs = FChecking->DeadlineOfRequestSentAt(MonotonicMs());
        }
    }

    const std::shared_ptr<TEchoChecking> FChecking;
    const QByteArray FName;
    quint64 FKey = 0;
    int FFamily = 0;
    qint64 FDueMs = 0;
    std::optional<bool> FAnswer;
};

} // namespace

TServerChecks EchoServerChecks(std::shared_ptr<TEchoProber> Prober, std::shared_ptr<TNameResolver> Resolver) {
    auto Checking = std::make_shared<TEchoChecking>();
    Checking->Prober = std::move(Prober);
    Checking->Resolver = std::move(Resolver);
    TServerChecks Checks;
    Checks.AtOnce = ConcurrentEchoProbes;
    Checks.StartPing = [Checking](const TServerStatus& Entry) -> std::unique_ptr<TRunningCheck> {
        const QString Name = BareHost(Windows1252ToString(Entry.Address));
        // Nothing that would have been refused as ping's operand is looked up either.
        if (Name.isEmpty() || !IsSafeOperand(Name))
            return nullptr;
        return std::make_unique<TEchoCheck>(Checking, Name.toUtf8());
    };
    Checks.TakeArrivals = [Checking] {
        Checking->Prober->Receive();
        Checking->Resolver->Collect();
    };
    return Checks;
}
