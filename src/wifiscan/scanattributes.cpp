#include "scanattributes.h"

#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t AttributeHeaderSize = 4;

template <typename T> std::optional<T> ReadValue(std::optional<std::string_view> Payload) {
    if (!Payload || Payload->size() < sizeof(T))
        return std::nullopt;
    T Value;
    std::memcpy(&Value, Payload->data(), sizeof(T));
    return Value;
}

// A name field: an absent, empty or all-zero SSID is how a network hides its name.
std::optional<TBytes> NetworkName(std::optional<std::string_view> Ssid) {
    if (!Ssid || std::all_of(Ssid->begin(), Ssid->end(), [](char C) { return C == '\0'; }))
        return std::nullopt;
    return TBytes(*Ssid);
}

// What the information elements of a beacon or probe response say about the network.
struct TElements {
    std::optional<std::string_view> Ssid;
    bool HasRsn = false;
    bool HasWpa = false;
};

constexpr uint8_t ElementSsid = 0;
constexpr uint8_t ElementRsn = 48;
constexpr uint8_t ElementVendor = 221;
// The vendor element that carries the WPA (version 1) parameters: Microsoft's OUI, type 1. The same
// OUI with other types carries WMM and WPS, which say nothing about security.
constexpr std::string_view WpaVendorPrefix("\x00\x50\xf2\x01", 4);

TElements ReadElements(std::string_view Elements) {
    TElements Found;
    size_t At = 0;
    while (Elements.size() - At >= 2) {
        const auto Id = uint8_t(Elements[At]);
        const auto Length = uint8_t(Elements[At + 1]);
        if (Elements.size() - At - 2 < Length)
            break;
        const std::string_view Body = Elements.substr(At + 2, Length);
        if (Id == ElementSsid && !Found.Ssid)
            Found.Ssid = Body;
        else if (Id == ElementRsn)
            Found.HasRsn = true;
        else if (Id == ElementVendor && Body.substr(0, WpaVendorPrefix.size()) == WpaVendorPrefix)
            Found.HasWpa = true;
        At += 2 + Length;
    }
    return Found;
}

constexpr uint16_t CapabilityPrivacy = 0x0010;

// The weakest signal the signal bars tell apart.
constexpr int64_t WeakestRssi = -110;
// The strongest signal the signal bars tell apart.
constexpr int64_t StrongestRssi = -55;

int64_t RssiOf(std::string_view Bss) {
    if (const auto Mbm = ReadValue<int32_t>(FindAttribute(Bss, NL80211_BSS_SIGNAL_MBM))) {
        // Hundredths of a dBm, rounded to the nearest whole one.
        const int64_t Value = *Mbm;
        return (Value + (Value < 0 ? -50 : 50)) / 100;
    }
    // Some drivers give only a quality from 0 to 100; spread it over the range the signal bars
    // show, so their bars still rise with it.
    if (const auto Quality = ReadValue<uint8_t>(FindAttribute(Bss, NL80211_BSS_SIGNAL_UNSPEC)))
        return WeakestRssi + int64_t(std::min<uint8_t>(*Quality, 100)) * (StrongestRssi - WeakestRssi) / 100;
    return WeakestRssi;
}

} // namespace

std::optional<std::string_view> FindAttribute(std::string_view Attributes, uint16_t Type) {
    size_t At = 0;
    while (Attributes.size() - At >= AttributeHeaderSize) {
        uint16_t Length, RawType;
        std::memcpy(&Length, Attributes.data() + At, sizeof Length);
        std::memcpy(&RawType, Attributes.data() + At + 2, sizeof RawType);
        if (Length < AttributeHeaderSize || Length > Attributes.size() - At)
            return std::nullopt;
        if ((RawType & NLA_TYPE_MASK) == Type)
            return Attributes.substr(At + AttributeHeaderSize, Length - AttributeHeaderSize);
        At += std::min<size_t>(NLA_ALIGN(Length), Attributes.size() - At);
    }
    return std::nullopt;
}

std::optional<uint32_t> FindU32(std::string_view Attributes, uint16_t Type) {
    return ReadValue<uint32_t>(FindAttribute(Attributes, Type));
}

std::optional<TWiFiInterface> ParseInterface(std::string_view Attributes) {
    const auto IfIndex = FindU32(Attributes, NL80211_ATTR_IFINDEX);
    if (!IfIndex)
        return std::nullopt;
    TWiFiInterface Interface;
    Interface.IfIndex = *IfIndex;
    Interface.IfType = FindU32(Attributes, NL80211_ATTR_IFTYPE).value_or(NL80211_IFTYPE_UNSPECIFIED);
    if (const auto Name = FindAttribute(Attributes, NL80211_ATTR_IFNAME)) {
        // A zero-terminated string; an empty name is as good as none.
        const std::string_view Text = Name->substr(0, Name->find('\0'));
        if (!Text.empty())
            Interface.Name = TBytes(Text);
    }
    Interface.Ssid = NetworkName(FindAttribute(Attributes, NL80211_ATTR_SSID));
    return Interface;
}

std::optional<TScannedNetwork> ParseScanResult(std::string_view Attributes) {
    const auto Bss = FindAttribute(Attributes, NL80211_ATTR_BSS);
    if (!Bss)
        return std::nullopt;
    // The latest frame heard (a probe response, which also names a hidden network, or a beacon)
    // first, then the last beacon.
    const TElements Latest = ReadElements(FindAttribute(*Bss, NL80211_BSS_INFORMATION_ELEMENTS).value_or(""));
    const TElements Beacon = ReadElements(FindAttribute(*Bss, NL80211_BSS_BEACON_IES).value_or(""));

    TScannedNetwork Network;
    Network.Ssid = NetworkName(Latest.Ssid);
    if (!Network.Ssid)
        Network.Ssid = NetworkName(Beacon.Ssid);
    Network.Rssi = RssiOf(*Bss);
    if (const auto Frequency = FindU32(*Bss, NL80211_BSS_FREQUENCY))
        Network.Channel = ChannelFromFrequency(*Frequency);
    // WEP shows only in the privacy bit; WPA and later also in their elements, which count even
    // where an access point forgets the bit.
    const uint16_t Capability = ReadValue<uint16_t>(FindAttribute(*Bss, NL80211_BSS_CAPABILITY)).value_or(0);
    Network.Secure = (Capability & CapabilityPrivacy) != 0 || Latest.HasRsn || Latest.HasWpa ||
                     Beacon.HasRsn || Beacon.HasWpa;
    return Network;
}

int64_t ChannelFromFrequency(uint32_t MHz) {
    if (MHz == 2484)
        return 14;
    if (MHz >= 2412 && MHz < 2484)
        return (MHz - 2407) / 5;
    if (MHz >= 4910 && MHz <= 4980)
        return (MHz - 4000) / 5;
    if (MHz > 5000 && MHz < 5925)
        return (MHz - 5000) / 5;
    // The 6 GHz band's one channel off its 20 MHz grid.
    if (MHz == 5935)
        return 2;
    if (MHz > 5950 && MHz <= 7125)
        return (MHz - 5950) / 5;
    if (MHz >= 58320 && MHz <= 70200)
        return (MHz - 56160) / 2160;
    return 0;
}
