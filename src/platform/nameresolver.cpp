#include "nameresolver.h"

#include "monotonicclock.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Longer than any name the name servers take.
constexpr qsizetype LongestName = 255;

} // namespace

// What the lookup threads share with the resolver. It stays until the last of them has ended: a
// lookup cannot be stopped, so a resolver that goes leaves its threads to end on their own.
struct TNameResolver::TShared {
    struct TDone {
        QByteArray Name;
        std::optional<TNetAddress> Address;
    };

    explicit TShared(TLookup L) : Lookup(std::move(L)), Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TShared() {
        if (Fd >= 0)
            ::close(Fd);
    }

    // Looks Name up, then each name that waits for a thread, and ends when none does: a thread is
    // kept only while it looks something up.
    void Work(QByteArray Name) {
        for (;;) {
            std::optional<TNetAddress> Address;
            try {
                Address = Lookup(Name);
            } catch (...) {
                Address.reset();
            }
            std::lock_guard Guard(Lock);
            Done.push_back({Name, Address});
            const uint64_t One = 1;
            [[maybe_unused]] const ssize_t Written = ::write(Fd, &One, sizeof One);
            if (Stop || Waiting.empty()) {
                --Threads;
                return;
            }
            Name = Waiting.front();
            Waiting.pop_front();
        }
    }

    const TLookup Lookup;
    const int Fd;
    std::mutex Lock;
    // Names asked for while MostLookupsAtOnce lookups ran.
    std::deque<QByteArray> Waiting;
    std::vector<TDone> Done;
    int Threads = 0;
    bool Stop = false;
};

TNameResolver::TNameResolver(TLookup Lookup, TClock Clock)
    : FShared(std::make_shared<TShared>(std::move(Lookup))), FClock(std::move(Clock)) {}

TNameResolver::~TNameResolver() {
    std::lock_guard Guard(FShared->Lock);
    FShared->Stop = true;
}

int TNameResolver::Fd() const {
    return FShared->Fd;
}

qint64 TNameResolver::Now() const {
    return FClock ? FClock() : MonotonicMs();
}

TNameResolver::TFound TNameResolver::Find(const QByteArray& Name) {
    TFound Found;
    if (const std::optional<TNetAddress> Numeric = ParseNumericAddress(Name)) {
        Found.State = TFound::Known;
        Found.Address = *Numeric;
        return Found;
    }
    if (Name.isEmpty() || Name.size() > LongestName || Name.contains('\0')) {
        Found.State = TFound::Missing;
        return Found;
    }
    const qint64 NowMs = Now();
    ForgetUnasked(NowMs);
    TEntry& Entry = FNames[Name];
    Entry.LastAskedMs = NowMs;
    if (!(Entry.HasResult && NowMs < Entry.ExpiresMs) && !Entry.LookingUp)
        StartLookup(Name, Entry, NowMs);
    if (Entry.HasResult && (!Entry.LookingUp || Entry.Address)) {
        Found.State = Entry.Address ? TFound::Known : TFound::Missing;
        if (Entry.Address)
            Found.Address = *Entry.Address;
        return Found;
    }
    Found.State = TFound::Pending;
    Found.LookupStartedMs = Entry.LookupStartedMs;
    return Found;
}

void TNameResolver::StartLookup(const QByteArray& Name, TEntry& Entry, qint64 NowMs) {
    TShared& S = *FShared;
    std::lock_guard Guard(S.Lock);
    bool Started = false;
    if (S.Fd >= 0 && S.Threads < MostLookupsAtOnce) {
        try {
            std::thread([Shared = FShared, Name] { Shared->Work(Name); }).detach();
            ++S.Threads;
            Started = true;
        } catch (const std::system_error&) {
            // No thread to be had now: the name waits for one of those that run.
        }
    }
    if (!Started && (S.Fd < 0 || S.Threads == 0)) {
        // Nothing could ever look it up: it has no address, for now.
        Entry.HasResult = true;
        Entry.Address.reset();
        Entry.ExpiresMs = NowMs + KeepMissingMs;
        return;
    }
    if (!Started)
        S.Waiting.push_back(Name);
    Entry.LookingUp = true;
    Entry.LookupStartedMs = NowMs;
}

void TNameResolver::Collect() {
    uint64_t Count = 0;
    [[maybe_unused]] const ssize_t Read = ::read(FShared->Fd, &Count, sizeof Count);
    std::vector<TShared::TDone> Done;
    {
        std::lock_guard Guard(FShared->Lock);
        Done.swap(FShared->Done);
    }
    const qint64 NowMs = Now();
    for (const TShared::TDone& D : Done) {
        const auto It = FNames.find(D.Name);
        if (It == FNames.end())
            continue;
        It->LookingUp = false;
        It->HasResult = true;
        It->Address = D.Address;
        It->ExpiresMs = NowMs + (D.Address ? KeepFoundMs : KeepMissingMs);
    }
}

// Names that nobody has asked about for a while (the watch list changed) are let go, so that a
// helper that runs for months keeps only the names it still needs.
void TNameResolver::ForgetUnasked(qint64 NowMs) {
    if (NowMs - FForgottenMs < KeepFoundMs)
        return;
    FForgottenMs = NowMs;
    for (auto It = FNames.begin(); It != FNames.end();) {
        if (!It->LookingUp && NowMs - It->LastAskedMs > KeepFoundMs)
            It = FNames.erase(It);
        else
            ++It;
    }
}
