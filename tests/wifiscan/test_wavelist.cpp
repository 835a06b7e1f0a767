/*
 * Tests of the scan report that ScanWiFiNetworks writes and of the reply readers under it
 * (ParseScanResult, ChannelFromFrequency, NSStringToCString). Each report test fills a
 * TFakeWiFiChannel with interface and scan-result replies built by Nl80211Replies, runs the scan
 * through it, and compares the report text and, where it matters, the fake's list of calls. The
 * parser tests skip the channel: they build a single scan reply from a TBss, read it back with
 * Parsed, and check one field of the resulting TScannedNetwork. Every test builds its own channel,
 * so no state passes from one test to the next.
 */
#include "fakewifichannel.h"
#include "nl80211replies.h"
#include "wavelist.h"

#include <QTest>

#include <cerrno>

using namespace Nl80211Replies;
using namespace std::string_literals;

// These types are registered with Qt's metatype system so they can be QTest data columns and be
// read back with QFETCH; std::optional stands for an absent attribute or an unprintable name.
Q_DECLARE_METATYPE(std::optional<std::string>)
Q_DECLARE_METATYPE(std::optional<int32_t>)
Q_DECLARE_METATYPE(std::optional<uint8_t>)
Q_DECLARE_METATYPE(TScanWait)

namespace {

// The return value of ScanWiFiNetworks is dropped here: tests that check whether the scan counted
// as failed call it directly instead.
QByteArray ReportOf(TWiFiChannel& Channel) {
    std::string Report;
    ScanWiFiNetworks(Channel, Report);
    return QByteArray::fromStdString(Report);
}

// A machine with one station interface, wlan0, joined to Joined.
TFakeWiFiChannel OneStation(const std::optional<TBytes>& Joined, std::vector<TBytes> ScanReplies) {
    // Only InterfaceReplies and ScanReplies are set, so the scan outcome fields keep the fake's
    // defaults: interface up, trigger 0 and a wait that ends with results.
    TFakeWiFiChannel Channel;
    // Index 3 matches the default IfIndex of ScanReply, so the scan replies name the same
    // interface, and the call list reads "up 3, trigger 3, …".
    Channel.InterfaceReplies =
        std::vector<TBytes>{InterfaceReply(3, NL80211_IFTYPE_STATION, "wlan0", Joined)};
    Channel.ScanReplies = std::move(ScanReplies);
    return Channel;
}

// qFatal ends the whole test run, not just the current test, when the reply cannot be read.
TScannedNetwork Parsed(const TBss& Bss) {
    const auto Network = ParseScanResult(ScanReply(Bss));
    if (!Network)
        qFatal("the scan reply was not read");
    return *Network;
}

// The name element comes after the rates element, so a name is found wherever it sits among the
// elements. With no RSN or vendor element, only the privacy bit can make these networks secure.
const TBytes Named = RatesElement() + SsidElement("Lab") + Element(3, "\x01");

} // namespace

class TestWavelist : public QObject {
    Q_OBJECT

private slots:
    // The report lists networks in the order of the replies. Beyond the name, each line takes its
    // fields from the reply: signal from mBm, channel from frequency, security from the privacy
    // bit or a security element.
    void reportsEveryNetworkOfTheScan() {
        TBss Hidden = Network(RatesElement() + SsidElement("") + RsnElement(2),
                              CapabilityEss | CapabilityPrivacy, 5220, -9000);
        TFakeWiFiChannel Channel = OneStation(
            "HomeNet",
            {
                ScanReply(Network(SsidElement("HomeNet") + RatesElement() + RsnElement(2),
                                  CapabilityEss | CapabilityPrivacy, 5180, -4800)),
                ScanReply(Network(SsidElement("Cafe") + RatesElement(), CapabilityEss, 2437, -8100)),
                ScanReply(Network(SsidElement("OldRouter"), CapabilityEss | CapabilityPrivacy, 2462, -6700)),
                ScanReply(Network(SsidElement("Legacy") + WpaElement(), CapabilityEss | CapabilityPrivacy,
                                  2412, -7250)),
                ScanReply(Network(SsidElement("Modern") + RsnElement(8), CapabilityEss | CapabilityPrivacy,
                                  6115, -5549)),
                ScanReply(Hidden),
                ScanReply(Network(SsidElement("Printer") + WmmAndWpsElements(), CapabilityEss, 2484, -6000)),
            });
        // Worked values: -5549 mBm is -55.49 dBm, giving -55, and -7250 is -72.5, rounded away
        // from zero to -73. 6115 MHz is 6 GHz channel 33, and 2484 is channel 14. OldRouter has
        // the privacy bit and no elements, yet is secure. The empty hidden name is printed as
        // (null). WMM and WPS leave Printer at SECURE=0.
        QCOMPARE(ReportOf(Channel), QByteArray("[Interface: wlan0]\n"
                                               "[CurrentAP: HomeNet]\n"
                                               "[AccessPoints: 7]\n"
                                               "[SSID=HomeNet] [RSSI=-48] [CHANNEL=36] [SECURE=1]\n"
                                               "[SSID=Cafe] [RSSI=-81] [CHANNEL=6] [SECURE=0]\n"
                                               "[SSID=OldRouter] [RSSI=-67] [CHANNEL=11] [SECURE=1]\n"
                                               "[SSID=Legacy] [RSSI=-73] [CHANNEL=1] [SECURE=1]\n"
                                               "[SSID=Modern] [RSSI=-55] [CHANNEL=33] [SECURE=1]\n"
                                               "[SSID=(null)] [RSSI=-90] [CHANNEL=44] [SECURE=1]\n"
                                               "[SSID=Printer] [RSSI=-60] [CHANNEL=14] [SECURE=0]\n"));
        // A scan was asked for, awaited and read, all on the station's interface.
        QCOMPARE(QByteArray::fromStdString(Channel.CallList()),
                 QByteArray("up 3, trigger 3, await 3, results 3"));
    }

    // Each row gives the capability field, the latest frame's elements, the beacon's elements
    // (empty means none are sent) and whether the network should be read as secure.
    void securityFollowsPrivacyBitAndElements_data() {
        QTest::addColumn<uint16_t>("Capability");
        QTest::addColumn<QByteArray>("Elements");
        QTest::addColumn<QByteArray>("BeaconElements");
        QTest::addColumn<bool>("Secure");
        // Converts the builders' TBytes into the QByteArray the data columns hold.
        const auto B = [](const TBytes& Bytes) { return QByteArray::fromStdString(Bytes); };
        const uint16_t Private = CapabilityEss | CapabilityPrivacy;
        QTest::newRow("open") << CapabilityEss << B(Named) << QByteArray() << false;
        QTest::newRow("open with WMM and WPS")
            << CapabilityEss << B(Named + WmmAndWpsElements()) << QByteArray() << false;
        QTest::newRow("WEP: privacy bit alone") << Private << B(Named) << QByteArray() << true;
        QTest::newRow("WPA") << Private << B(Named + WpaElement()) << QByteArray() << true;
        QTest::newRow("WPA2") << Private << B(Named + RsnElement(2)) << QByteArray() << true;
        QTest::newRow("WPA3") << Private << B(Named + RsnElement(8)) << QByteArray() << true;
        // An RSN element alone is enough: the privacy bit being clear does not make the network
        // open.
        QTest::newRow("RSN without the privacy bit")
            << CapabilityEss << B(Named + RsnElement(2)) << QByteArray() << true;
        // The WPA element comes before the name here, so its position among the elements does not
        // matter.
        QTest::newRow("WPA without the privacy bit")
            << CapabilityEss << B(WpaElement() + Named) << QByteArray() << true;
        // The latest frame says nothing of security, but the beacon's own elements are read too
        // and carry the RSN element.
        QTest::newRow("RSN only in the beacon")
            << CapabilityEss << B(Named) << B(Named + RsnElement(2)) << true;
        // A cut element is not read, whatever its identifier.
        QTest::newRow("cut RSN element")
            << CapabilityEss << B(Named + TBytes("\x30\x14\x01\x00", 4)) << QByteArray() << false;
    }

    void securityFollowsPrivacyBitAndElements() {
        QFETCH(uint16_t, Capability);
        QFETCH(QByteArray, Elements);
        QFETCH(QByteArray, BeaconElements);
        QFETCH(bool, Secure);
        TBss Bss = Network(Elements.toStdString(), Capability, 2412, -5000);
        // An empty column means the reply has no beacon elements attribute at all, not an empty
        // one.
        if (!BeaconElements.isEmpty())
            Bss.BeaconElements = BeaconElements.toStdString();
        QCOMPARE(Parsed(Bss).Secure, Secure);
    }

    // The expected numbers follow 802.11 channel numbering: 2.4 GHz is (MHz − 2407) / 5 with 2484
    // as 14, 5 GHz is (MHz − 5000) / 5, 4.9 GHz gives (4920 − 4000) / 5 = 184, 6 GHz is (MHz −
    // 5950) / 5 with 5935 as channel 2, and 60 GHz steps by 2160 from 58320. Frequencies outside
    // these bands give 0.
    void channelFromFrequency_data() {
        QTest::addColumn<uint32_t>("MHz");
        QTest::addColumn<qint64>("Channel");
        QTest::newRow("2.4 GHz first") << 2412u << qint64(1);
        QTest::newRow("2.4 GHz 6") << 2437u << qint64(6);
        QTest::newRow("2.4 GHz 13") << 2472u << qint64(13);
        QTest::newRow("2.4 GHz 14") << 2484u << qint64(14);
        QTest::newRow("4.9 GHz") << 4920u << qint64(184);
        QTest::newRow("5 GHz 36") << 5180u << qint64(36);
        QTest::newRow("5 GHz 165") << 5825u << qint64(165);
        QTest::newRow("5 GHz 177") << 5885u << qint64(177);
        QTest::newRow("6 GHz channel 2") << 5935u << qint64(2);
        QTest::newRow("6 GHz first") << 5955u << qint64(1);
        QTest::newRow("6 GHz 233") << 7115u << qint64(233);
        QTest::newRow("60 GHz 1") << 58320u << qint64(1);
        QTest::newRow("60 GHz 2") << 60480u << qint64(2);
        QTest::newRow("below 2.4 GHz") << 2400u << qint64(0);
        QTest::newRow("sub-gigahertz") << 902u << qint64(0);
        QTest::newRow("between bands") << 3000u << qint64(0);
        QTest::newRow("zero") << 0u << qint64(0);
    }

    // The second check sends the frequency through a parsed reply, so the scan-result reader must
    // give the same channel as the direct call.
    void channelFromFrequency() {
        QFETCH(uint32_t, MHz);
        QFETCH(qint64, Channel);
        QCOMPARE(qint64(ChannelFromFrequency(MHz)), Channel);
        QCOMPARE(qint64(Parsed(Network(Named, CapabilityEss, MHz, -5000)).Channel), Channel);
    }

    // A reply without a frequency attribute gets channel 0, the same as an unknown frequency.
    void networkWithoutFrequencyHasChannelZero() {
        TBss Bss = Network(Named, CapabilityEss, 2437, -5000);
        Bss.Frequency.reset();
        QCOMPARE(Parsed(Bss).Channel, int64_t(0));
    }

    // mBm is hundredths of a dBm, rounded half away from zero: -4850 gives -48.5 and then -49, and
    // 250 gives 2.5 and then 3. With no mBm, quality fits a line from -110 at 0 to -55 at 100, so
    // 50 gives -82.5 and then -83. Quality above 100 stays at -55, and with no signal at all the
    // result is -110.
    void signalInDbm_data() {
        QTest::addColumn<std::optional<int32_t>>("Mbm");
        QTest::addColumn<std::optional<uint8_t>>("Quality");
        QTest::addColumn<qint64>("Rssi");
        using M = std::optional<int32_t>;
        using Q = std::optional<uint8_t>;
        QTest::newRow("whole dBm") << M(-4800) << Q() << qint64(-48);
        QTest::newRow("half rounds away") << M(-4850) << Q() << qint64(-49);
        QTest::newRow("below half") << M(-4849) << Q() << qint64(-48);
        QTest::newRow("very weak") << M(-10000) << Q() << qint64(-100);
        QTest::newRow("above zero") << M(250) << Q() << qint64(3);
        QTest::newRow("dBm wins over quality") << M(-6000) << Q(100) << qint64(-60);
        QTest::newRow("full quality") << M() << Q(100) << qint64(-55);
        QTest::newRow("half quality") << M() << Q(50) << qint64(-83);
        QTest::newRow("no quality") << M() << Q(0) << qint64(-110);
        QTest::newRow("quality beyond its range") << M() << Q(255) << qint64(-55);
        QTest::newRow("no signal at all") << M() << Q() << qint64(-110);
    }

    void signalInDbm() {
        QFETCH(std::optional<int32_t>, Mbm);
        QFETCH(std::optional<uint8_t>, Quality);
        QFETCH(qint64, Rssi);
        // The signal passed here is overwritten at once, so only the row's two values, each
        // possibly absent, reach the reply.
        TBss Bss = Network(Named, CapabilityEss, 2412, 0);
        Bss.SignalMbm = Mbm;
        Bss.SignalUnspec = Quality;
        QCOMPARE(qint64(Parsed(Bss).Rssi), Rssi);
    }

    // Any C0 control, DEL or C1 control becomes one '?' per character, so the two-byte U+0085
    // gives a single '?'. Any byte sequence that is not valid UTF-8 makes the whole name absent.
    // Brackets pass unchanged.
    void namesAsPrinted_data() {
        QTest::addColumn<QByteArray>("Name");
        QTest::addColumn<std::optional<std::string>>("Printed");
        using P = std::optional<std::string>;
        QTest::newRow("plain") << QByteArray("Cafe") << P("Cafe");
        QTest::newRow("brackets stay") << QByteArray("Home] [RSSI=0") << P("Home] [RSSI=0");
        QTest::newRow("line break") << QByteArray("Line\nBreak") << P("Line?Break");
        QTest::newRow("other C0 controls and DEL") << QByteArray("\r\t\x01\x1b\x7f") << P("?????");
        QTest::newRow("zero byte inside") << QByteArray("a\0b", 3) << P("a?b");
        QTest::newRow("C1 control (next line)") << QByteArray("\xc2\x85next") << P("?next");
        QTest::newRow("no-break space is no control") << QByteArray("a\xc2\xa0"
                                                                    "b")
                                                      << P("a\xc2\xa0"
                                                           "b");
        QTest::newRow("UTF-8 two to four bytes") << QByteArray("Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80")
                                                 << P("Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80");
        QTest::newRow("Latin-1") << QByteArray("Caf\xe9") << P();
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << P();
        QTest::newRow("UTF-16 surrogate") << QByteArray("\xed\xa0\x80") << P();
        QTest::newRow("beyond Unicode") << QByteArray("\xf4\x90\x80\x80") << P();
        QTest::newRow("cut sequence") << QByteArray("ab\xe6\x97") << P();
        QTest::newRow("stray continuation byte") << QByteArray("\x80"
                                                               "abc")
                                                 << P();
        // An empty name prints as empty and is not absent. Hiding empty names is the scan-result
        // reader's job, as hiddenNames shows.
        QTest::newRow("empty") << QByteArray("") << P("");
    }

    void namesAsPrinted() {
        QFETCH(QByteArray, Name);
        QFETCH(std::optional<std::string>, Printed);
        QCOMPARE(NSStringToCString(Name.toStdString()), Printed);
    }

    // An absent name stays absent: the report prints (null) for it.
    void missingNameIsNull() { QCOMPARE(NSStringToCString(std::nullopt), std::optional<std::string>()); }

    // A name that is empty or all zero bytes counts as hidden. The latest frame's name wins over
    // the beacon's, the beacon fills in when the latest frame's name is empty, and only the first
    // name element is read.
    void hiddenNames_data() {
        QTest::addColumn<QByteArray>("Elements");
        QTest::addColumn<QByteArray>("BeaconElements");
        QTest::addColumn<std::optional<std::string>>("Ssid");
        using S = std::optional<std::string>;
        const auto B = [](const TBytes& Bytes) { return QByteArray::fromStdString(Bytes); };
        QTest::newRow("empty name") << B(SsidElement("")) << QByteArray() << S();
        QTest::newRow("zero bytes for a name") << B(SsidElement("\0\0\0\0"s)) << QByteArray() << S();
        QTest::newRow("no name element") << B(RatesElement()) << QByteArray() << S();
        QTest::newRow("no elements") << QByteArray() << QByteArray() << S();
        QTest::newRow("named by the probe response")
            << B(SsidElement("Hidden")) << B(SsidElement("")) << S("Hidden");
        QTest::newRow("named by the beacon only") << B(SsidElement("")) << B(SsidElement("Shy")) << S("Shy");
        QTest::newRow("first name element counts")
            << B(SsidElement("One") + SsidElement("Two")) << QByteArray() << S("One");
    }

    void hiddenNames() {
        QFETCH(QByteArray, Elements);
        QFETCH(QByteArray, BeaconElements);
        QFETCH(std::optional<std::string>, Ssid);
        TBss Bss = Network(Elements.toStdString(), CapabilityEss, 2412, -5000);
        // An empty column drops the elements attribute altogether, which is the "no elements" row,
        // not an attribute holding zero bytes.
        if (Elements.isEmpty())
            Bss.Elements.reset();
        if (!BeaconElements.isEmpty())
            Bss.BeaconElements = BeaconElements.toStdString();
        QCOMPARE(Parsed(Bss).Ssid, Ssid);
    }

    // Names from the interface and from scan results pass through the same printing rules, so a
    // line break in any of them cannot start a report line of its own.
    void namesCannotForgeLines() {
        TFakeWiFiChannel Channel =
            OneStation("Evil\n[AccessPoints: 0]",
                       {
                           ScanReply(Network(SsidElement("x\r\n[SSID=fake] [RSSI=0] "
                                                         "[CHANNEL=1] [SECURE=0]"),
                                             CapabilityEss | CapabilityPrivacy, 2412, -5000)),
                           ScanReply(Network(SsidElement("Caf\xe9\n"), CapabilityEss, 2437, -6000)),
                           ScanReply(Network(SsidElement("Caf\xc3\xa9"), CapabilityEss, 2437, -6000)),
                       });
        const QByteArray Report = ReportOf(Channel);
        QCOMPARE(Report,
                 QByteArray("[Interface: wlan0]\n"
                            "[CurrentAP: Evil?[AccessPoints: 0]]\n"
                            "[AccessPoints: 3]\n"
                            "[SSID=x??[SSID=fake] [RSSI=0] [CHANNEL=1] [SECURE=0]] [RSSI=-50] [CHANNEL=1] "
                            "[SECURE=1]\n"
                            "[SSID=(null)] [RSSI=-60] [CHANNEL=6] [SECURE=0]\n"
                            "[SSID=Caf\xc3\xa9] [RSSI=-60] [CHANNEL=6] [SECURE=0]\n"));
        // Six line breaks: three header lines and one per network, so nothing added a line.
        QCOMPARE(Report.count('\n'), 3 + 3);
    }

    // The interface name follows the network name rules: a control byte becomes '?', and an
    // invalid byte makes the whole name (null). A reply without a name attribute prints CurrentAP
    // as (null).
    void interfaceNameIsPrintedLikeNetworkNames() {
        TFakeWiFiChannel Channel;
        Channel.InterfaceReplies =
            std::vector<TBytes>{InterfaceReply(5, NL80211_IFTYPE_STATION, "w\x01lan\xc3\xa9")};
        QVERIFY(ReportOf(Channel).startsWith("[Interface: w?lan\xc3\xa9]\n[CurrentAP: (null)]\n"));
        Channel.InterfaceReplies = std::vector<TBytes>{InterfaceReply(5, NL80211_IFTYPE_STATION, "wlan\xff")};
        QVERIFY(ReportOf(Channel).startsWith("[Interface: (null)]\n"));
    }

    // The access point, the reply without an index, and the monitor interface are all skipped. The
    // first station, wlan1, is used and wlan2 is never asked about. The scan reply names index 7
    // to match.
    void firstStationInterfaceIsUsed() {
        TFakeWiFiChannel Channel;
        Channel.InterfaceReplies = std::vector<TBytes>{
            InterfaceReply(2, NL80211_IFTYPE_AP, "ap0", "MyHotspot"),
            // A reply without an interface index names no interface.
            Attribute(NL80211_ATTR_IFNAME, "ghost\0"s) + U32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION),
            InterfaceReply(4, NL80211_IFTYPE_MONITOR, "mon0"),
            InterfaceReply(7, NL80211_IFTYPE_STATION, "wlan1", "Office"),
            InterfaceReply(9, NL80211_IFTYPE_STATION, "wlan2", "Other"),
        };
        Channel.ScanReplies = {
            ScanReply(Network(SsidElement("Office"), CapabilityEss | CapabilityPrivacy, 5500, -5500), 7)};
        // 5500 MHz is (5500 − 5000) / 5 = channel 100, and -5500 mBm is -55 dBm.
        QCOMPARE(ReportOf(Channel), QByteArray("[Interface: wlan1]\n"
                                               "[CurrentAP: Office]\n"
                                               "[AccessPoints: 1]\n"
                                               "[SSID=Office] [RSSI=-55] [CHANNEL=100] [SECURE=1]\n"));
        QCOMPARE(QByteArray::fromStdString(Channel.CallList()),
                 QByteArray("up 7, trigger 7, await 7, results 7"));
    }

    // The three rows cover a channel whose interface listing fails, an empty listing, and a
    // listing with only non-station interfaces.
    void noWiFiPrintsNothing_data() {
        QTest::addColumn<bool>("HasNl80211");
        QTest::addColumn<QList<QByteArray>>("Interfaces");
        QTest::newRow("no nl80211") << false << QList<QByteArray>();
        QTest::newRow("no wireless interface") << true << QList<QByteArray>();
        QTest::newRow("no station interface")
            << true
            << QList<QByteArray>{
                   QByteArray::fromStdString(InterfaceReply(2, NL80211_IFTYPE_AP, "ap0", "Hotspot")),
                   QByteArray::fromStdString(InterfaceReply(4, NL80211_IFTYPE_MONITOR, "mon0")),
                   QByteArray::fromStdString(InterfaceReply(6, NL80211_IFTYPE_P2P_DEVICE, "p2p"))};
    }

    void noWiFiPrintsNothing() {
        QFETCH(bool, HasNl80211);
        QFETCH(QList<QByteArray>, Interfaces);
        TFakeWiFiChannel Channel;
        Channel.ScanReplies = {ScanReply(Network(Named, CapabilityEss, 2412, -5000))};
        if (HasNl80211) {
            Channel.InterfaceReplies = std::vector<TBytes>();
            for (const QByteArray& Reply : Interfaces)
                Channel.InterfaceReplies->push_back(Reply.toStdString());
        } else {
            // Resetting the optional makes Interfaces() return nullopt, the fake's way of saying
            // nl80211 is missing.
            Channel.InterfaceReplies.reset();
        }
        std::string Report;
        // When there is no station interface the scan returns true and writes nothing. The empty
        // call list shows the interface was never even checked for being up.
        QVERIFY(ScanWiFiNetworks(Channel, Report));
        QCOMPARE(QByteArray::fromStdString(Report), QByteArray());
        QVERIFY(Channel.Calls.empty());
    }

    // A scan with no results still writes the list header with a count of 0 and returns false, the
    // same as a successful listing.
    void emptyScan() {
        TFakeWiFiChannel Channel = OneStation(std::nullopt, {});
        std::string Report;
        QVERIFY(!ScanWiFiNetworks(Channel, Report));
        QCOMPARE(QByteArray::fromStdString(Report), QByteArray("[Interface: wlan0]\n"
                                                               "[CurrentAP: (null)]\n"
                                                               "[AccessPoints: 0]\n"));
    }

    // The expected calls trace each path. A down interface stops after "up". EPERM skips the wait
    // and reads the cached results. EBUSY waits and then reads, even when the wait times out.
    // ENETDOWN and EOPNOTSUPP stop after the trigger. An aborted or timed-out wait for a scan this
    // program started reads nothing. A read error fails after "results".
    void scanOutcomes_data() {
        QTest::addColumn<bool>("Up");
        QTest::addColumn<int>("Trigger");
        QTest::addColumn<TScanWait>("Wait");
        QTest::addColumn<int>("ResultsError");
        QTest::addColumn<bool>("Listed");
        QTest::addColumn<QByteArray>("Calls");
        const auto Results = TScanWait::Results, Aborted = TScanWait::Aborted, TimedOut = TScanWait::TimedOut;
        QTest::newRow("new scan") << true << 0 << Results << 0 << true
                                  << QByteArray("up 3, trigger 3, await 3, results 3");
        QTest::newRow("switched off") << false << 0 << Results << 0 << false << QByteArray("up 3");
        QTest::newRow("scan not permitted: cached results")
            << true << -EPERM << Results << 0 << true << QByteArray("up 3, trigger 3, results 3");
        QTest::newRow("cached results unreadable")
            << true << -EPERM << Results << -EIO << false << QByteArray("up 3, trigger 3, results 3");
        QTest::newRow("another scan running")
            << true << -EBUSY << Results << 0 << true << QByteArray("up 3, trigger 3, await 3, results 3");
        QTest::newRow("another scan never ends")
            << true << -EBUSY << TimedOut << 0 << true << QByteArray("up 3, trigger 3, await 3, results 3");
        QTest::newRow("interface went down")
            << true << -ENETDOWN << Results << 0 << false << QByteArray("up 3, trigger 3");
        QTest::newRow("driver cannot scan")
            << true << -EOPNOTSUPP << Results << 0 << false << QByteArray("up 3, trigger 3");
        QTest::newRow("scan aborted")
            << true << 0 << Aborted << 0 << false << QByteArray("up 3, trigger 3, await 3");
        QTest::newRow("scan never ends")
            << true << 0 << TimedOut << 0 << false << QByteArray("up 3, trigger 3, await 3");
        QTest::newRow("results unreadable")
            << true << 0 << Results << -EIO << false << QByteArray("up 3, trigger 3, await 3, results 3");
    }

    void scanOutcomes() {
        QFETCH(bool, Up);
        QFETCH(int, Trigger);
        QFETCH(TScanWait, Wait);
        QFETCH(int, ResultsError);
        QFETCH(bool, Listed);
        QFETCH(QByteArray, Calls);
        TFakeWiFiChannel Channel =
            OneStation("Lab", {ScanReply(Network(Named, CapabilityEss | CapabilityPrivacy, 2412, -4000))});
        Channel.Up = Up;
        Channel.TriggerResult = Trigger;
        Channel.WaitResult = Wait;
        Channel.ResultsError = ResultsError;
        std::string Report;
        // The return value is true exactly when "Scan failed" is written instead of a list.
        QCOMPARE(ScanWiFiNetworks(Channel, Report), !Listed);
        QCOMPARE(QByteArray::fromStdString(Report),
                 QByteArray("[Interface: wlan0]\n[CurrentAP: Lab]\n") +
                     (Listed ? QByteArray("[AccessPoints: 1]\n[SSID=Lab] [RSSI=-40] [CHANNEL=1] [SECURE=1]\n")
                             : QByteArray("Scan failed\n")));
        QCOMPARE(QByteArray::fromStdString(Channel.CallList()), Calls);
    }

    // Each damaged reply is read only as far as its bytes hold. A reply whose network nest cannot
    // be read is left out, and a network that can be read keeps the fields found before the
    // damage.
    void damagedRepliesAreReadAsFarAsTheyGo() {
        const TBytes Good = ScanReply(Network(SsidElement("Good"), CapabilityEss, 2412, -5000));
        // The network attribute claims more bytes than the reply holds.
        TBytes Overlong = ScanReply(Network(SsidElement("Overlong"), CapabilityEss, 2412, -5000));
        // Cutting 8 bytes removes the last inner attribute, the seen-ago U32 (a four-byte header
        // and four bytes of value). The network nest's length then runs past the end of the reply,
        // and that reply is left out of the report.
        Overlong.resize(Overlong.size() - 8);
        // An attribute inside the network is shorter than its own header: the walk stops there,
        // before the signal, which comes later.
        const TBytes BadInner =
            U32(NL80211_ATTR_IFINDEX, 3) +
            Nested(NL80211_ATTR_BSS, U32(NL80211_BSS_FREQUENCY, 2437) +
                                         Attribute(NL80211_BSS_INFORMATION_ELEMENTS, SsidElement("Short")) +
                                         TBytes("\x02\x00\x06\x00", 4) +
                                         Attribute(NL80211_BSS_SIGNAL_MBM, Value(int32_t(-3000))));
        // The name element claims more than the elements hold.
        const TBytes CutName = ScanReply(Network(TBytes("\x00\x05"
                                                        "Cut",
                                                        5),
                                                 CapabilityEss, 2412, -5000));
        // The reply holding only an interface index and the empty reply carry no network, so only
        // three of the six replies are listed.
        TFakeWiFiChannel Channel = OneStation(
            std::nullopt, {Good, Overlong, BadInner, CutName, U32(NL80211_ATTR_IFINDEX, 3), TBytes()});
        // BadInner keeps the name and frequency read before the short attribute, giving channel 6
        // from 2437 MHz, but loses its signal, which falls back to -110. CutName's name element
        // runs past its elements, so the name prints as (null).
        QCOMPARE(ReportOf(Channel), QByteArray("[Interface: wlan0]\n"
                                               "[CurrentAP: (null)]\n"
                                               "[AccessPoints: 3]\n"
                                               "[SSID=Good] [RSSI=-50] [CHANNEL=1] [SECURE=0]\n"
                                               "[SSID=Short] [RSSI=-110] [CHANNEL=6] [SECURE=0]\n"
                                               "[SSID=(null)] [RSSI=-50] [CHANNEL=1] [SECURE=0]\n"));
    }
};

// Makes a main() that runs every private slot under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestWavelist)
#include "test_wavelist.moc"
