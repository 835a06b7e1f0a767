/*
 * Table-driven Qt tests for the network helpers. Each *_data slot builds named columns and rows,
 * and Qt runs the matching slot once per row; that slot fetches the columns by name and compares
 * the helper's result. The helpers covered are signal-to-level mapping, MAC extraction from tool
 * output, splitting IPv4 and MAC text into fields, and building Wake-on-LAN packets.
 * shortAddressGivesNoPacket needs no table and checks only that too few digits give an empty
 * packet.
 */
#include "mactools_network.h"

#include <QTest>

class TestNetworkProbes : public QObject {
    Q_OBJECT

private slots:
    // With Max 4, -109 still gives level 0, and -55 is the first value that reaches 4 while -56
    // gives 3. The rows at -200 and 0 check that values far outside that span stay within 0..4.
    void rssiToLevel_data() {
        QTest::addColumn<int>("RSSI");
        QTest::addColumn<int>("Max");
        QTest::addColumn<int>("Level");
        QTest::newRow("-110") << -110 << 4 << 0;
        QTest::newRow("-109") << -109 << 4 << 0;
        QTest::newRow("-83") << -83 << 4 << 1;
        QTest::newRow("-56") << -56 << 4 << 3;
        QTest::newRow("-55") << -55 << 4 << 4;
        QTest::newRow("0") << 0 << 4 << 4;
        QTest::newRow("-200") << -200 << 4 << 0;
    }
    void rssiToLevel() {
        QFETCH(int, RSSI);
        QFETCH(int, Max);
        QFETCH(int, Level);
        QCOMPARE(RSSIToLevel(RSSI, Max), Level);
    }

    // Groups of one or two characters separated by colons are picked out, upper-cased and padded
    // to two digits, so 0:1b becomes 00:1B. Text without six such groups gives 00:00:00:00:00:00,
    // including an unseparated string, two groups and empty text.
    void extractMACAddress_data() {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QString>("MAC");
        QTest::newRow("lower case") << "aa:bb:cc:dd:ee:ff"
                                    << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("single digits") << "a:b:c:d:e:f"
                                       << "0A:0B:0C:0D:0E:0F";
        QTest::newRow("no colon") << "AABBCCDDEEFF"
                                  << "00:00:00:00:00:00";
        QTest::newRow("not hex") << "zz:zz:zz:zz:zz:zz"
                                 << "ZZ:ZZ:ZZ:ZZ:ZZ:ZZ";
        // The address is found inside a whole line, past an IP address in parentheses, so the
        // digits of that IP do not count as a group.
        QTest::newRow("short form in a line") << "? (192.168.1.1) at 0:1b:63:4:e:f6 on en0 ifscope [ethernet]"
                                              << "00:1B:63:04:0E:F6";
        QTest::newRow("linux arp table")
            << "Address                  HWtype  HWaddress           Flags Mask            Iface\n"
               "127.1.0.2                ether   3e:5f:0a:91:c2:7d   C                     drv0\n"
            << "3E:5F:0A:91:C2:7D";
        QTest::newRow("no entry") << "127.1.0.9 (127.1.0.9) -- no entry\n"
                                  << "00:00:00:00:00:00";
        QTest::newRow("too short") << "ab:cd"
                                   << "00:00:00:00:00:00";
        QTest::newRow("empty") << ""
                               << "00:00:00:00:00:00";
    }
    void extractMACAddress() {
        QFETCH(QString, Text);
        QFETCH(QString, MAC);
        QCOMPARE(ExtractMACAddress(Text), MAC);
    }

    // The first field goes to the first output and the last field to the fourth, and missing
    // middle fields are left empty. Past four fields, the rest stays joined in the fourth, so
    // "1.2.3.4.5" ends in "4.5".
    void splitIPv4Address_data() {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QStringList>("Parts");
        const QStringList Preset = {"p1", "p2", "p3", "p4"};
        QTest::newRow("full") << "192.168.1.255" << QStringList{"192", "168", "1", "255"};
        QTest::newRow("two fields") << "10.5" << QStringList{"10", "", "", "5"};
        QTest::newRow("three fields") << "192.168.1" << QStringList{"192", "168", "", "1"};
        QTest::newRow("five fields") << "1.2.3.4.5" << QStringList{"1", "2", "3", "4.5"};
        // Text without a dot leaves all four outputs as they were, so the row expects the same
        // values the test slot starts from.
        QTest::newRow("no dot keeps values") << "abc" << Preset;
        // Characters other than digits and dots are removed, so " 10.0x.1.2 " splits as 10, 0, 1,
        // 2.
        QTest::newRow("other characters dropped") << " 10.0x.1.2 " << QStringList{"10", "0", "1", "2"};
    }
    void splitIPv4Address() {
        QFETCH(QString, Text);
        QFETCH(QStringList, Parts);
        // Values set beforehand so the "no dot" row can show they survive untouched.
        QString A = "p1", B = "p2", C = "p3", D = "p4";
        SplitIPv4Address(Text, A, B, C, D);
        QCOMPARE((QStringList{A, B, C, D}), Parts);
    }

    // Uses the same field rule as the IPv4 split, over six colon fields, and upper-cases the
    // result. Characters that are not hex are dropped, so "ag" becomes "A". With three fields, the
    // third goes to the sixth output.
    void splitMACAddress_data() {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QStringList>("Parts");
        QTest::newRow("full") << "aa:bb:cc:dd:ee:ff" << QStringList{"AA", "BB", "CC", "DD", "EE", "FF"};
        QTest::newRow("two fields") << "AA:BB" << QStringList{"AA", "", "", "", "", "BB"};
        QTest::newRow("seven fields") << "1:2:3:4:5:6:7" << QStringList{"1", "2", "3", "4", "5", "6:7"};
        QTest::newRow("no colon keeps values") << "AABBCC" << QStringList{"1", "2", "3", "4", "5", "6"};
        QTest::newRow("non-hex dropped") << "ag:bh:ck" << QStringList{"A", "B", "", "", "", "C"};
    }
    void splitMACAddress() {
        QFETCH(QString, Text);
        QFETCH(QStringList, Parts);
        // Values set beforehand, which the "no colon" row expects back unchanged.
        QString P1 = "1", P2 = "2", P3 = "3", P4 = "4", P5 = "5", P6 = "6";
        SplitMACAddress(Text, P1, P2, P3, P4, P5, P6);
        QCOMPARE((QStringList{P1, P2, P3, P4, P5, P6}), Parts);
    }

    // Every byte has two different digits, so a swapped pair or a byte out of place shows.
    void magicPacket_data() {
        QTest::addColumn<QString>("MAC");
        QTest::addColumn<QByteArray>("Address");
        QTest::newRow("upper case") << "01:23:45:67:89:AB" << QByteArray("\x01\x23\x45\x67\x89\xAB", 6);
        QTest::newRow("lower case") << "fe:dc:ba:98:76:54" << QByteArray("\xFE\xDC\xBA\x98\x76\x54", 6);
        QTest::newRow("no colons") << "1A2b3C4d5E6f" << QByteArray("\x1A\x2B\x3C\x4D\x5E\x6F", 6);
        // A pair that is not hexadecimal counts as 0; characters after the twelfth are ignored.
        QTest::newRow("not hex, and too long")
            << "zz:1F:2E:3D:4C:5B:6A" << QByteArray("\x00\x1F\x2E\x3D\x4C\x5B", 6);
        // Signs and blanks are not hexadecimal digits either.
        QTest::newRow("signs and blanks") << "-1:+f: f:0x:12:34" << QByteArray("\x00\x00\x00\x00\x12\x34", 6);
        // Each of 0, 9, a, f, A and F appears in both the high and the low position of a byte.
        QTest::newRow("digit edges") << "09:90:af:FA:0F:F0" << QByteArray("\x09\x90\xAF\xFA\x0F\xF0", 6);
        // Every pair holds a character just outside a digit range next to a valid digit, and each
        // whole byte comes out as 0.
        QTest::newRow("past the digits") << "g0:0G:/0:0@:`0:0[" << QByteArray("\x00\x00\x00\x00\x00\x00", 6);
    }
    void magicPacket() {
        QFETCH(QString, MAC);
        QFETCH(QByteArray, Address);
        const QByteArray Packet = WakeOnLANPacket(MAC);
        QCOMPARE(Packet.size(), 102);
        QCOMPARE(Packet.left(6), QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF", 6));
        for (int I = 0; I < 16; ++I)
            QCOMPARE(Packet.mid(6 + I * 6, 6), Address);
    }

    // Fewer than twelve hex digits give an empty packet. "01:23:45:67:89:A" has eleven digits.
    void shortAddressGivesNoPacket() {
        QVERIFY(WakeOnLANPacket("01:23:45").isEmpty());
        QVERIFY(WakeOnLANPacket("01:23:45:67:89:A").isEmpty());
        QVERIFY(WakeOnLANPacket("").isEmpty());
    }
};

// Builds a main that creates a QCoreApplication and runs every private slot. The .moc include
// supplies the meta-object for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestNetworkProbes)
#include "test_networkprobes.moc"
