// The tool outputs behind the network information page, read as its tables show them: the Wi-Fi
// scan report (also as a hostile network name could shape it), the ARP table and the services text.
#include "networkinfotext.h"

#include <QTest>

namespace {

// One network as "name|rssi|channel|SECURE or OPEN".
QStringList Rows(const TWiFiScanReport& Report) {
    QStringList Result;
    for (const TWiFiNetwork& Network : Report.Networks)
        Result << Network.SSID + QLatin1Char('|') + QString::number(Network.RSSI) + QLatin1Char('|') +
                      Network.Channel + QLatin1Char('|') +
                      (Network.Secure ? QStringLiteral("SECURE") : QStringLiteral("OPEN"));
    return Result;
}

} // namespace

class TestNetworkInfoText : public QObject {
    Q_OBJECT

private slots:
    void scanReport_data() {
        QTest::addColumn<QByteArray>("Output");
        QTest::addColumn<QStringList>("Expected");
        QTest::addColumn<QString>("Current");
        QTest::addColumn<int>("NotUnderstood");

        const QByteArray Head = "[Interface: wlan0]\n[CurrentAP: HomeNet]\n[AccessPoints: 4]\n";
        QTest::newRow("sorted by name, case left aside, duplicates kept")
            << Head + "[SSID=HomeNet] [RSSI=-70] [CHANNEL=6] [SECURE=1]\n"
                      "[SSID=cafe] [RSSI=-81] [CHANNEL=11] [SECURE=0]\n"
                      "[SSID=HomeNet] [RSSI=-48] [CHANNEL=36] [SECURE=1]\n"
                      "[SSID=Attic] [RSSI=-60] [CHANNEL=1] [SECURE=1]\n"
            << QStringList{"Attic|-60|1|SECURE", "cafe|-81|11|OPEN", "HomeNet|-48|36|SECURE",
                           "HomeNet|-70|6|SECURE"}
            << "HomeNet" << 0;
        QTest::newRow("no joined network")
            << QByteArray("[Interface: wlan0]\n[CurrentAP: (null)]\n[AccessPoints: 1]\n"
                          "[SSID=] [RSSI=-90] [CHANNEL=149] [SECURE=0]\n")
            << QStringList{"|-90|149|OPEN"} << "" << 0;
        QTest::newRow("empty scan") << QByteArray(
                                           "[Interface: wlan0]\n[CurrentAP: (null)]\n[AccessPoints: 0]\n")
                                    << QStringList() << "" << 0;
        QTest::newRow("no Wi-Fi: no output") << QByteArray() << QStringList() << "" << 0;
        QTest::newRow("a number that is none reads as -100, only 1 is secure")
            << QByteArray("[SSID=Odd] [RSSI=strong] [CHANNEL=] [SECURE=yes]\n")
            << QStringList{"Odd|-100||OPEN"} << "" << 0;
        // A name cannot end itself early: the fields are the ones at the end of the line.
        QTest::newRow("name holding the tail of a line")
            << QByteArray(
                   "[SSID=x] [RSSI=-10] [CHANNEL=1] [SECURE=0] [SSID=y] [RSSI=-80] [CHANNEL=6] [SECURE=1]\n")
            << QStringList{"x] [RSSI=-10] [CHANNEL=1] [SECURE=0] [SSID=y|-80|6|SECURE"} << "" << 0;
        QTest::newRow("name that looks like the joined network's line")
            << Head + "[SSID=[CurrentAP: Evil] [RSSI=-30] [CHANNEL=1] [SECURE=0]\n"
            << QStringList{"[CurrentAP: Evil|-30|1|OPEN"} << "HomeNet" << 0;
        QTest::newRow("name that says the scan failed")
            << QByteArray("[CurrentAP: Home]\n[SSID=Scan failed] [RSSI=-50] [CHANNEL=3] [SECURE=1]\n")
            << QStringList{"Scan failed|-50|3|SECURE"} << "Home" << 0;
        QTest::newRow("joined network with brackets in its name")
            << QByteArray("[CurrentAP: a]b]\n[SSID=a]b] [RSSI=-50] [CHANNEL=3] [SECURE=1]\n")
            << QStringList{"a]b|-50|3|SECURE"} << "a]b" << 0;
        // What would break or rearrange a row shows as U+FFFD; the row stays.
        QTest::newRow("control characters shown replaced")
            << QByteArray("[CurrentAP: Ho\rme]\n[SSID=Ca\x1b"
                          "fe] [RSSI=-50] [CHANNEL=3] [SECURE=1]\n")
            << QStringList{QString::fromUtf8("Ca\xef\xbf\xbd"
                                             "fe|-50|3|SECURE")}
            << QString::fromUtf8("Ho\xef\xbf\xbdme") << 0;
        QTest::newRow("direction override and line separator shown replaced")
            << QByteArray("[CurrentAP: Guest\xe2\x80\xae"
                          "dlroW]\n[SSID=Guest\xe2\x80\xae"
                          "dlroW] [RSSI=-40] [CHANNEL=1] [SECURE=0]\n"
                          "[SSID=Two\xe2\x80\xa8Lines] [RSSI=-60] [CHANNEL=6] [SECURE=1]\n")
            << QStringList{QString::fromUtf8("Guest\xef\xbf\xbd"
                                             "dlroW|-40|1|OPEN"),
                           QString::fromUtf8("Two\xef\xbf\xbdLines|-60|6|SECURE")}
            << QString::fromUtf8("Guest\xef\xbf\xbd"
                                 "dlroW")
            << 0;
        // Emoji keep the joiners they are made of.
        QTest::newRow("joined emoji stay")
            << QByteArray("[SSID=\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb Lab] [RSSI=-50] [CHANNEL=3] "
                          "[SECURE=1]\n")
            << QStringList{QString::fromUtf8("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb Lab|-50|3|SECURE")}
            << "" << 0;
        QTest::newRow("lines of no known form are left out and counted")
            << QByteArray("[SSID=Half] [RSSI=-50]\nnonsense\n[SSID=Whole] [RSSI=-50] [CHANNEL=3] [SECURE=1]\n"
                          "[SSID=Trailing] [RSSI=-50] [CHANNEL=3] [SECURE=1] \n")
            << QStringList{"Whole|-50|3|SECURE"} << "" << 3;
    }
    void scanReport() {
        QFETCH(QByteArray, Output);
        QFETCH(QStringList, Expected);
        QFETCH(QString, Current);
        QFETCH(int, NotUnderstood);
        const TWiFiScanReport Report = ParseWiFiScanReport(Output);
        QVERIFY(!Report.ScanFailed);
        QCOMPARE(Rows(Report), Expected);
        QCOMPARE(Report.CurrentNetwork, Current);
        QCOMPARE(Report.LinesNotUnderstood, NotUnderstood);
    }

    void failedScanListsNothing() {
        const TWiFiScanReport Report =
            ParseWiFiScanReport("[Interface: wlan0]\n[CurrentAP: Home]\nScan failed\n"
                                "[SSID=Home] [RSSI=-50] [CHANNEL=3] [SECURE=1]\n");
        QVERIFY(Report.ScanFailed);
        QVERIFY(Report.Networks.isEmpty());
    }

    void arpHosts_data() {
        QTest::addColumn<QByteArray>("Output");
        QTest::addColumn<QStringList>("Expected");
        QTest::newRow("names tidied, sorted, nameless and repeated hosts left out")
            << QByteArray("router.localdomain (192.168.1.1) at 00:11:22:33:44:55 [ether] on eth0\n"
                          "? (192.168.1.7) at 00:11:22:33:44:77 [ether] on eth0\n"
                          "nas (192.168.1.20) at 00:11:22:33:44:20 [ether] on eth0\n"
                          "Apple-TV (192.168.1.30) at 00:11:22:33:44:30 [ether] on eth0\n"
                          "nas (192.168.1.20) at 00:11:22:33:44:20 [ether] on wlan0\n"
                          "printer (192.168.1.40) at <incomplete> on eth0\n")
            << QStringList{"Apple-TV  (IP: 192.168.1.30)", "nas  (IP: 192.168.1.20)",
                           "printer  (IP: 192.168.1.40)", "router  (IP: 192.168.1.1)"};
        QTest::newRow("same name, two addresses")
            << QByteArray("nas (10.0.0.2) at x\nnas (10.0.0.1) at y\n")
            << QStringList{"nas  (IP: 10.0.0.1)", "nas  (IP: 10.0.0.2)"};
        QTest::newRow("nothing printed") << QByteArray() << QStringList();
        // Only arp's own "?" marks a host without a name: a name with an odd character is listed,
        // the character shown as U+FFFD.
        QTest::newRow("names that would break or rearrange the list")
            << QByteArray("esc\x1b[2Jhost (10.0.0.3) at x\n"
                          "evil\xe2\x80\xae"
                          "lanretni (10.0.0.4) at y\n"
                          "two\xe2\x80\xa8lines (10.0.0.5) at z\n")
            << QStringList{QString::fromUtf8("esc\xef\xbf\xbd[2Jhost  (IP: 10.0.0.3)"),
                           QString::fromUtf8("evil\xef\xbf\xbdlanretni  (IP: 10.0.0.4)"),
                           QString::fromUtf8("two\xef\xbf\xbdlines  (IP: 10.0.0.5)")};
    }
    void arpHosts() {
        QFETCH(QByteArray, Output);
        QFETCH(QStringList, Expected);
        QCOMPARE(ArpHostLines(Output), Expected);
    }

    void serviceRows_data() {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("Count");
        const QString Two = QStringLiteral("Name: Wired\nDevice: eth0\nIP: 192.168.1.5\nStatus: ONLINE\n"
                                           "Name: Wi-Fi\nDevice: wlan0\nIP: N/A\nStatus: OFFLINE\n");
        QTest::newRow("eight lines, two rows") << Two << 2;
        QTest::newRow("seven lines, one row") << Two.left(Two.lastIndexOf(QLatin1String("Status"))) << 1;
        QTest::newRow("nothing") << QString() << 0;
    }
    void serviceRows() {
        QFETCH(QString, Text);
        QFETCH(int, Count);
        const QList<TNetworkServiceRow> Rows = NetworkServiceRows(Text);
        QCOMPARE(Rows.size(), Count);
        if (Count == 0)
            return;
        QCOMPARE(Rows[0].Status, QStringLiteral("Status: ONLINE"));
        QCOMPARE(Rows[0].Name, QStringLiteral("Wired"));
        QCOMPARE(Rows[0].Address, QStringLiteral("IP: 192.168.1.5"));
        QCOMPARE(Rows[0].Device, QStringLiteral("eth0"));
        QCOMPARE(ServiceDetailLine(Rows[0]), QStringLiteral("IP: 192.168.1.5  (eth0)"));
        if (Count == 2)
            QCOMPARE(ServiceDetailLine(Rows[1]), QStringLiteral("IP: Not available  (wlan0)"));
    }

    void wifiDetailLine() {
        QCOMPARE(WiFiDetailLine(QStringLiteral("36"), QStringLiteral("-48")),
                 QStringLiteral("Channel: 36  RSSI: -48 dBm"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkInfoText)
#include "test_networkinfotext.moc"
