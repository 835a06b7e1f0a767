// Fuzz target: replies of the kernel's Wi-Fi interface of any content, read as interface and as
// scan-result replies, as the network inside a reply and as a network's information elements,
// and the scan report made of them.

#include "fakewifichannel.h"
#include "nl80211replies.h"
#include "wavelist.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Nl80211Replies;

namespace {

void Check(bool Condition) {
    if (!Condition)
        std::abort();
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
    return Text.substr(0, Prefix.size()) == Prefix;
}

bool EndsWith(std::string_view Text, std::string_view Suffix) {
    return Text.size() >= Suffix.size() && Text.substr(Text.size() - Suffix.size()) == Suffix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TBytes Input(reinterpret_cast<const char*>(Data), Size);

    if (const auto Printed = NSStringToCString(Input))
        for (const char C : *Printed)
            Check(!(C >= 0 && C < 0x20) && C != 0x7f);
    if (const auto Network = ParseScanResult(Input))
        Check(Network->Channel >= 0 && (!Network->Ssid || !Network->Ssid->empty()));
    ParseInterface(Input);

    TFakeWiFiChannel Channel;
    Channel.InterfaceReplies =
        std::vector<TBytes>{Input, InterfaceReply(3, NL80211_IFTYPE_STATION, "wlan0", Input.substr(0, 32))};
    TBss Beacon = Network(SsidElement("Lab"), CapabilityEss, 2412, -5000);
    Beacon.BeaconElements = Input;
    Channel.ScanReplies = {Input, U32(NL80211_ATTR_IFINDEX, 3) + Nested(NL80211_ATTR_BSS, Input),
                           ScanReply(Network(Input, CapabilityEss, 5180, -6000)), ScanReply(Beacon)};
    std::string Report;
    ScanWiFiNetworks(Channel, Report);

    // Whatever the names held, the report keeps its shape: the count line counts the lines that
    // follow, and each of them is one network's line.
    Check(EndsWith(Report, "\n"));
    std::vector<std::string_view> Lines;
    for (std::string_view Rest = Report; !Rest.empty();) {
        const size_t End = Rest.find('\n');
        Lines.push_back(Rest.substr(0, End));
        Rest.remove_prefix(End + 1);
    }
    for (const std::string_view Line : Lines)
        for (const char C : Line)
            Check(!(C >= 0 && C < 0x20) && C != 0x7f);
    Check(Lines.size() >= 3 && StartsWith(Lines[0], "[Interface: ") && StartsWith(Lines[1], "[CurrentAP: "));
    Check(Lines[2] == "[AccessPoints: " + std::to_string(Lines.size() - 3) + "]");
    for (size_t i = 3; i < Lines.size(); ++i)
        Check(StartsWith(Lines[i], "[SSID=") &&
              (EndsWith(Lines[i], "] [SECURE=0]") || EndsWith(Lines[i], "] [SECURE=1]")));
    return 0;
}
