#include "wavelist.h"

#include <linux/nl80211.h>

#include <cerrno>
#include <vector>

namespace {

// What the report shows for a missing name, and what its reader looks for.
constexpr std::string_view MissingText = "(null)";

std::string Field(const std::optional<std::string>& Text) {
    return Text ? *Text : std::string(MissingText);
}

std::optional<TWiFiInterface> FirstStation(const std::vector<TBytes>& Replies) {
    for (const TBytes& Reply : Replies) {
        const auto Interface = ParseInterface(Reply);
        if (Interface && Interface->IfType == NL80211_IFTYPE_STATION)
            return Interface;
    }
    return std::nullopt;
}

// One scan of the interface's networks; false when it failed.
bool ScanNetworks(TWiFiChannel& Channel, uint32_t IfIndex, std::vector<TScannedNetwork>& Networks) {
    // A switched-off interface still lists what it saw before; that is no scan.
    if (!Channel.InterfaceIsUp(IfIndex))
        return false;
    const int Triggered = Channel.TriggerScan(IfIndex);
    if (Triggered == 0) {
        if (Channel.AwaitScan(IfIndex) != TScanWait::Results)
            return false;
    } else if (Triggered == -EBUSY) {
        // Another program's scan is under way and its results are as fresh as ours would be.
        // Should it not finish, the results the kernel holds already still describe the networks.
        Channel.AwaitScan(IfIndex);
    } else if (Triggered != -EPERM) {
        return false;
    }
    // Without the right to scan, the kernel still lists the results of the system's own recent
    // scans.
    std::vector<TBytes> Replies;
    if (Channel.ScanResults(IfIndex, Replies) != 0)
        return false;
    for (const TBytes& Reply : Replies)
        if (auto Network = ParseScanResult(Reply))
            Networks.push_back(std::move(*Network));
    return true;
}

} // namespace

std::optional<std::string> NSStringToCString(const std::optional<TBytes>& Name) {
    if (!Name)
        return std::nullopt;
    const auto* Bytes = reinterpret_cast<const unsigned char*>(Name->data());
    const size_t Size = Name->size();
    std::string Text;
    Text.reserve(Size);
    size_t At = 0;
    while (At < Size) {
        const unsigned char Lead = Bytes[At];
        if (Lead < 0x80) {
            Text += (Lead < 0x20 || Lead == 0x7f) ? '?' : char(Lead);
            ++At;
            continue;
        }
        size_t Length;
        char32_t CodePoint, Smallest;
        if ((Lead & 0xe0) == 0xc0) {
            Length = 2, CodePoint = Lead & 0x1f, Smallest = 0x80;
        } else if ((Lead & 0xf0) == 0xe0) {
            Length = 3, CodePoint = Lead & 0x0f, Smallest = 0x800;
        } else if ((Lead & 0xf8) == 0xf0) {
            Length = 4, CodePoint = Lead & 0x07, Smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        if (Size - At < Length)
            return std::nullopt;
        for (size_t i = 1; i < Length; ++i) {
            if ((Bytes[At + i] & 0xc0) != 0x80)
                return std::nullopt;
            CodePoint = (CodePoint << 6) | (Bytes[At + i] & 0x3f);
        }
        // Overlong forms, UTF-16 surrogates and values beyond Unicode are not UTF-8.
        if (CodePoint < Smallest || CodePoint > 0x10ffff || (CodePoint >= 0xd800 && CodePoint <= 0xdfff))
            return std::nullopt;
        if (CodePoint <= 0x9f)
            Text += '?';
        else
            Text.append(Name->data() + At, Length);
        At += Length;
    }
    return Text;
}

bool ScanWiFiNetworks(TWiFiChannel& Channel, std::string& Report) {
    const auto Interfaces = Channel.Interfaces();
    if (!Interfaces)
        return true;
    const auto Interface = FirstStation(*Interfaces);
    if (!Interface)
        return true;
    Report += "[Interface: " + Field(NSStringToCString(Interface->Name)) + "]\n";
    Report += "[CurrentAP: " + Field(NSStringToCString(Interface->Ssid)) + "]\n";

    std::vector<TScannedNetwork> Networks;
    if (!ScanNetworks(Channel, Interface->IfIndex, Networks)) {
        Report += "Scan failed\n";
        return true;
    }
    Report += "[AccessPoints: " + std::to_string(int32_t(Networks.size())) + "]\n";
    for (const TScannedNetwork& Network : Networks)
        Report += "[SSID=" + Field(NSStringToCString(Network.Ssid)) +
                  "] [RSSI=" + std::to_string(Network.Rssi) +
                  "] [CHANNEL=" + std::to_string(Network.Channel) +
                  "] [SECURE=" + (Network.Secure ? "1" : "0") + "]\n";
    return false;
}
