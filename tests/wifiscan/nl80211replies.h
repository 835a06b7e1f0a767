#pragma once

// nl80211 replies in the kernel's wire format (attributes in host byte order, each padded to four
// bytes), made up by tests and the fuzz target.

#include "scanattributes.h"

#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace Nl80211Replies {

inline TBytes Attribute(uint16_t Type, const TBytes& Payload) {
    const auto Length = uint16_t(NLA_HDRLEN + Payload.size());
    TBytes Out(NLA_HDRLEN, '\0');
    std::memcpy(Out.data(), &Length, sizeof Length);
    std::memcpy(Out.data() + 2, &Type, sizeof Type);
    Out += Payload;
    Out.append(NLA_ALIGN(Length) - Length, '\0');
    return Out;
}

template <typename T> TBytes Value(T Number) {
    return TBytes(reinterpret_cast<const char*>(&Number), sizeof Number);
}

inline TBytes U32(uint16_t Type, uint32_t Number) {
    return Attribute(Type, Value(Number));
}

// The kernel marks some nests with NLA_F_NESTED and leaves it off others.
inline TBytes Nested(uint16_t Type, const TBytes& Inner) {
    return Attribute(Type | NLA_F_NESTED, Inner);
}

// One information element of a beacon or probe response.
inline TBytes Element(uint8_t Id, const TBytes& Body) {
    return TBytes{char(Id), char(Body.size())} + Body;
}

inline TBytes SsidElement(const TBytes& Name) {
    return Element(0, Name);
}

// Supported rates 1, 2, 5.5 and 11 Mbit/s, present in every beacon.
inline TBytes RatesElement() {
    return Element(1, "\x82\x84\x8b\x96");
}

// An RSN element with CCMP and one key management suite of the 00-0F-AC space: 2 is a pre-shared
// key (WPA2-Personal), 8 is SAE (WPA3-Personal).
inline TBytes RsnElement(uint8_t KeyManagement) {
    return Element(48, TBytes("\x01\x00"
                              "\x00\x0f\xac\x04"
                              "\x01\x00\x00\x0f\xac\x04"
                              "\x01\x00\x00\x0f\xac",
                              17) +
                           char(KeyManagement) + TBytes("\x00\x00", 2));
}

// The WPA (version 1) vendor element: TKIP with a pre-shared key.
inline TBytes WpaElement() {
    return Element(221, TBytes("\x00\x50\xf2\x01\x01\x00"
                               "\x00\x50\xf2\x02"
                               "\x01\x00\x00\x50\xf2\x02"
                               "\x01\x00\x00\x50\xf2\x02",
                               22));
}

// Vendor elements of the same OUI that say nothing about security: WMM and WPS.
inline TBytes WmmAndWpsElements() {
    return Element(221, TBytes("\x00\x50\xf2\x02\x00\x01\x00", 7)) +
           Element(221, TBytes("\x00\x50\xf2\x04\x10\x4a\x00\x01\x10", 9));
}

constexpr uint16_t CapabilityEss = 0x0001;
constexpr uint16_t CapabilityPrivacy = 0x0010;

// One reply of an interface listing.
inline TBytes InterfaceReply(uint32_t IfIndex, uint32_t IfType, const TBytes& Name,
                             const std::optional<TBytes>& Ssid = std::nullopt) {
    TBytes Reply = U32(NL80211_ATTR_WIPHY, 0) + U32(NL80211_ATTR_IFINDEX, IfIndex) +
                   Attribute(NL80211_ATTR_IFNAME, Name + '\0') + U32(NL80211_ATTR_IFTYPE, IfType);
    if (Ssid)
        Reply += Attribute(NL80211_ATTR_SSID, *Ssid);
    return Reply;
}

// What one scan result says about its network.
struct TBss {
    // The elements of the latest frame heard, and those of the last beacon when they differ.
    std::optional<TBytes> Elements;
    std::optional<TBytes> BeaconElements;
    uint16_t Capability = CapabilityEss;
    std::optional<uint32_t> Frequency = 2412;
    std::optional<int32_t> SignalMbm = -5000;
    std::optional<uint8_t> SignalUnspec;
};

inline TBss Network(const TBytes& Elements, uint16_t Capability, uint32_t Frequency, int32_t SignalMbm) {
    TBss Bss;
    Bss.Elements = Elements;
    Bss.Capability = Capability;
    Bss.Frequency = Frequency;
    Bss.SignalMbm = SignalMbm;
    return Bss;
}

// One reply of a scan-result listing, attributes in the order the kernel writes them.
inline TBytes ScanReply(const TBss& Bss, uint32_t IfIndex = 3) {
    TBytes Inner = Attribute(NL80211_BSS_BSSID, "\x02\x1a\x2b\x3c\x4d\x5e");
    if (Bss.Frequency)
        Inner += U32(NL80211_BSS_FREQUENCY, *Bss.Frequency);
    Inner += Attribute(NL80211_BSS_BEACON_INTERVAL, Value(uint16_t(100)));
    Inner += Attribute(NL80211_BSS_CAPABILITY, Value(Bss.Capability));
    if (Bss.Elements)
        Inner += Attribute(NL80211_BSS_INFORMATION_ELEMENTS, *Bss.Elements);
    if (Bss.BeaconElements)
        Inner += Attribute(NL80211_BSS_BEACON_IES, *Bss.BeaconElements);
    if (Bss.SignalMbm)
        Inner += Attribute(NL80211_BSS_SIGNAL_MBM, Value(*Bss.SignalMbm));
    if (Bss.SignalUnspec)
        Inner += Attribute(NL80211_BSS_SIGNAL_UNSPEC, Value(*Bss.SignalUnspec));
    Inner += U32(NL80211_BSS_SEEN_MS_AGO, 1200);
    return U32(NL80211_ATTR_GENERATION, 41) + U32(NL80211_ATTR_IFINDEX, IfIndex) +
           Attribute(NL80211_ATTR_WDEV, Value(uint64_t(1))) + Nested(NL80211_ATTR_BSS, Inner);
}

} // namespace Nl80211Replies
