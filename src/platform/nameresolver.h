#pragma once

#include "netaddress.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <memory>

// Host names looked up on threads of their own, so that the loop that asks never waits for a
// name server, nor one name for another's, and what they gave kept for a while. Used from one
// thread.
class TNameResolver {
public:
    // Looks one name up, for as long as that takes.
    using TLookup = std::function<std::optional<TNetAddress>(const QByteArray& Name)>;
    // Milliseconds of a clock that never goes back.
    using TClock = std::function<qint64()>;

    // An address found is used for a minute before the name is looked up again. A name's address
    // changes seldom (a new lease, a server moved) and a minute bounds how long the old one is
    // asked after that; looking every name up on every pass of a few seconds instead would cost
    // a round of lookups (the hosts file, a query to the name server) per watched name each time.
    static constexpr qint64 KeepFoundMs = 60000;
    // A name that gave no address is looked up again after ten seconds: a server that names
    // itself (multicast DNS) has no address while it is away, and must be found soon after it is
    // back; asking sooner would only repeat the failed lookups of the passes in between.
    static constexpr qint64 KeepMissingMs = 10000;
    // Lookups that run at once. Each starts on a thread of its own as soon as it is asked for and
    // the thread ends with it: a lookup whose name server does not answer lasts until the system's
    // resolver gives up (ten seconds and more), and must hold up no other name meanwhile. A name
    // has one lookup at a time, however often it is asked, so a watch list of a few dozen names
    // that all hang costs a few dozen threads, each mostly an unused stack. The bound keeps the
    // largest lists (hundreds of names on a name server that went away) from a thread per name:
    // past it, names wait for the first lookup to end.
    static constexpr int MostLookupsAtOnce = 256;

    struct TFound {
        enum TState {
            Known,   // Address is the name's
            Missing, // the name has no address
            Pending, // a lookup is under way, begun at LookupStartedMs
        };
        TState State = Pending;
        TNetAddress Address;
        qint64 LookupStartedMs = 0;
    };

    explicit TNameResolver(TLookup Lookup = LookUpHostAddress, TClock Clock = {});
    ~TNameResolver();
    TNameResolver(const TNameResolver&) = delete;
    TNameResolver& operator=(const TNameResolver&) = delete;

    // What is known of Name (an address in itself is known at once). A name that nothing fresh
    // is known of is looked up, once at a time: until that ends it is Pending, or Known by the
    // address it had before.
    TFound Find(const QByteArray& Name);
    // Readable once a lookup has ended; Collect takes what it found.
    int Fd() const;
    void Collect();

private:
    struct TShared;
    struct TEntry {
        std::optional<TNetAddress> Address;
        bool HasResult = false;
        qint64 ExpiresMs = 0;
        bool LookingUp = false;
        qint64 LookupStartedMs = 0;
        qint64 LastAskedMs = 0;
    };

    qint64 Now() const;
    void StartLookup(const QByteArray& Name, TEntry& Entry, qint64 NowMs);
    void ForgetUnasked(qint64 NowMs);

    std::shared_ptr<TShared> FShared;
    TClock FClock;
    QHash<QByteArray, TEntry> FNames;
    qint64 FForgottenMs = 0;
};
