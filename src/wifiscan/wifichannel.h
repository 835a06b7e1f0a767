#pragma once

#include "scanattributes.h"

#include <optional>
#include <vector>

// How waiting for a scan ended.
enum class TScanWait { Results, Aborted, TimedOut };

// The requests wavelist makes of the kernel's Wi-Fi configuration interface (nl80211). Replies
// are handed over as their raw attributes, so that the same parsing reads what the kernel sends
// and what tests and the fuzzer make up.
class TWiFiChannel {
public:
    virtual ~TWiFiChannel() = default;

    // The attributes of each interface the kernel lists; nothing when this system has no nl80211
    // at all.
    virtual std::optional<std::vector<TBytes>> Interfaces() = 0;
    // The interface is administratively up: a Wi-Fi interface that is down is switched off.
    virtual bool InterfaceIsUp(uint32_t IfIndex) = 0;
    // Asks for a new scan: 0, or a negative errno (-EPERM without the right to scan, -EBUSY while
    // another scan runs).
    virtual int TriggerScan(uint32_t IfIndex) = 0;
    // Waits until the scan running on the interface has ended.
    virtual TScanWait AwaitScan(uint32_t IfIndex) = 0;
    // The attributes of each scan result the kernel holds for the interface's device: 0, or a
    // negative errno.
    virtual int ScanResults(uint32_t IfIndex, std::vector<TBytes>& Replies) = 0;
};
