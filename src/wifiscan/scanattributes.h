#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Bytes as the kernel hands them over: the attributes of an nl80211 reply, and the names inside
// them, which are in no promised encoding.
using TBytes = std::string;

// A wireless interface as nl80211 describes it.
struct TWiFiInterface {
    uint32_t IfIndex = 0;
    // One of the nl80211 interface types (station, access point, monitor, ...).
    uint32_t IfType = 0;
    std::optional<TBytes> Name;
    // The name of the network the interface is joined to; nothing while it is joined to none.
    std::optional<TBytes> Ssid;
};

// One network that a scan found.
struct TScannedNetwork {
    // Nothing for a network that hides its name.
    std::optional<TBytes> Ssid;
    // Received signal strength in dBm.
    int64_t Rssi = 0;
    // 0 when the network reports no channel the tool knows.
    int64_t Channel = 0;
    // The network cannot be joined without a key or password.
    bool Secure = false;
};

// The payload of the first attribute of that type among the attributes of a reply. The walk stops
// at the first attribute whose length does not fit, so a damaged reply yields what precedes it.
std::optional<std::string_view> FindAttribute(std::string_view Attributes, uint16_t Type);
std::optional<uint32_t> FindU32(std::string_view Attributes, uint16_t Type);

// The interface described by one reply of an interface listing; nothing when it names no index.
std::optional<TWiFiInterface> ParseInterface(std::string_view Attributes);

// The network described by one reply of a scan-result listing; nothing when it holds no network.
std::optional<TScannedNetwork> ParseScanResult(std::string_view Attributes);

// The IEEE 802.11 channel number of a centre frequency in MHz, 0 for one outside the Wi-Fi bands.
int64_t ChannelFromFrequency(uint32_t MHz);
