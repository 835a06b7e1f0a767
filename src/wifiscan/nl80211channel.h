#pragma once

#include "wifichannel.h"

struct nl_sock;

// The kernel's nl80211 interface through libnl: one socket for requests and one that listens to
// the scan events, so the end of a scan that this tool started cannot be missed.
class TNl80211Channel final : public TWiFiChannel {
public:
    // Requests go to the kernel, or to the netlink port Peer (a stand-in for the kernel in tests).
    explicit TNl80211Channel(uint32_t Peer = 0);
    ~TNl80211Channel() override;
    TNl80211Channel(const TNl80211Channel&) = delete;
    TNl80211Channel& operator=(const TNl80211Channel&) = delete;

    std::optional<std::vector<TBytes>> Interfaces() override;
    bool InterfaceIsUp(uint32_t IfIndex) override;
    int TriggerScan(uint32_t IfIndex) override;
    TScanWait AwaitScan(uint32_t IfIndex) override;
    int ScanResults(uint32_t IfIndex, std::vector<TBytes>& Replies) override;

private:
    int Request(uint8_t Command, int Flags, uint32_t IfIndex, bool WildcardSsid,
                std::vector<TBytes>* Replies);

    nl_sock* Requests = nullptr;
    nl_sock* Events = nullptr;
    int Family = -1;
};
