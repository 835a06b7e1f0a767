#pragma once

#include "netaddress.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <unordered_map>

// Echo requests (ICMP for IPv4, ICMPv6 for IPv6) sent over one raw socket per family, which needs
// the right to use raw sockets (root, or CAP_NET_RAW). Many probes are under way at once on the
// same sockets; a reply counts only when it is an echo reply carrying this prober's identifier,
// the probe's sequence number and the random contents of that very request, from the address the
// request went to. Every request carries contents of its own: a server that sees one request
// learns nothing that would make a reply to another count. Everything else that arrives there (another
// program's pings, replies that come too late, forged ones) counts for nothing.
class TEchoProber {
public:
    // Opens the sockets; nullptr, with ErrorText saying why, when raw sockets are not allowed
    // here. A system without IPv6 still probes IPv4 addresses.
    static std::unique_ptr<TEchoProber> Open(QString* ErrorText = nullptr);
    ~TEchoProber();
    TEchoProber(const TEchoProber&) = delete;
    TEchoProber& operator=(const TEchoProber&) = delete;

    // The socket that replies to probes of Family arrive on, to wait on; -1 when there is none.
    int Fd(int Family) const;
    // Sends one echo request to Address. The probe's key, or 0 when it could not be sent (no route,
    // a family without a socket, no room), which no reply can change.
    quint64 Send(const TNetAddress& Address);
    // Takes every reply that has arrived, without waiting.
    void Receive();
    // True once a reply to the probe has been taken.
    bool Answered(quint64 Key) const;
    // The probe is no longer waited for: a reply that comes later counts for nothing.
    void Forget(quint64 Key);
    // Probes sent and not forgotten.
    int Outstanding() const { return int(FProbes.size()); }

private:
    struct TProbe {
        TNetAddress Address;
        quint64 Token = 0;
        bool Answered = false;
    };

    TEchoProber() = default;
    void Take(int Family, const unsigned char* Data, qsizetype Length, const TNetAddress& From);

    int FSocket4 = -1;
    int FSocket6 = -1;
    quint16 FIdentifier = 0;
    quint64 FNextKey = 1;
    std::unordered_map<quint64, TProbe> FProbes;
};
