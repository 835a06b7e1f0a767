#include "mounttools.h"

#include <QRegularExpression>
#include <QTest>

namespace {

QStringList NamesOf(const TNetworkShares& Shares) {
    QStringList Names;
    for (const TNetworkShare& S : Shares)
        Names << S.MenuName;
    return Names;
}

QStringList GUIDsOf(const TNetworkShares& Shares) {
    QStringList GUIDs;
    for (const TNetworkShare& S : Shares)
        GUIDs << S.ShareGUID;
    return GUIDs;
}

TNetworkShares MakeList(const QStringList& Names) {
    TNetworkShares Shares;
    for (const QString& Name : Names) {
        QString GUID;
        int Index = -1;
        AppendShare(Shares, GUID, Index, false);
        Shares[Index].MenuName = Name;
    }
    return Shares;
}

} // namespace

class TestShareList : public QObject {
    Q_OBJECT

private slots:
    void init() { ResetShareDefaults(); }

    void guidFormat() {
        const QString GUID = NewGUIDString();
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                     .match(GUID)
                     .hasMatch(),
                 qPrintable(GUID));
        QVERIFY(NewGUIDString() != GUID);
    }

    void newShareValues() {
        TNetworkShare Share;
        Share.WasMounted = true;
        Share.IsMounted = true;
        Share.MountPoint = QStringLiteral("/old");
        InitShare(Share);
        QCOMPARE(Share.ShareGUID.size(), 38);
        QCOMPARE(Share.isSeparatorLine, false);
        QCOMPARE(Share.isEnabledInMenu, false);
        QCOMPARE(Share.MenuName, QStringLiteral("[undefined]"));
        QCOMPARE(Share.autoMenuName, true);
        QCOMPARE(Share.autoNameServerName, true);
        QCOMPARE(Share.autoNamePath, true);
        QCOMPARE(Share.autoNameType, false);
        QCOMPARE(Share.autoNameWOL, false);
        QCOMPARE(Share.IsMounted, false);
        QCOMPARE(Share.MountPoint, QString());
        QCOMPARE(Share.WasMounted, true); // not touched
        QCOMPARE(Share.Port, -1);
        QCOMPARE(Share.NFSOptions, QStringLiteral("nfc"));
        QCOMPARE(Share.ShareType, stUndefined);
        QCOMPARE(Share.UseSSL, true);
        QCOMPARE(Share.UseVolumes, true);
        QCOMPARE(Share.CustomMountPath, QStringLiteral("~/Mountpoints/"));
        QCOMPARE(Share.WOLMac, QStringLiteral("00:00:00:00:00:00"));
        QCOMPARE(Share.WOLBroadcast, QStringLiteral("255.255.255.255"));
        QCOMPARE(Share.WOLPort, 9);
        QCOMPARE(Share.WOLDelay, 0);
        QCOMPARE(Share.PingFirst, false);
    }

    void enabledNeedsAChosenType_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("expected");
        QTest::newRow("enabled, undefined type") << true << int(stUndefined) << false;
        QTest::newRow("enabled, SMB") << true << int(stSMB) << true;
        QTest::newRow("not enabled, SMB") << false << int(stSMB) << false;
    }
    void enabledNeedsAChosenType() {
        QFETCH(bool, enabled);
        QFETCH(int, type);
        QFETCH(bool, expected);
        DefaultEnabledInMenu = enabled;
        DefaultShareType = TNetworkShareType(type);
        TNetworkShare Share;
        InitShare(Share);
        QCOMPARE(Share.isEnabledInMenu, expected);
        QCOMPARE(int(Share.ShareType), type);
    }

    void insertShare_data() {
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<QStringList>("expectedOrder");
        // "new" marks the inserted entry in a list a, b, c.
        QTest::newRow("-1 appends") << -1 << 3 << QStringList{"a", "b", "c", "new"};
        QTest::newRow("last index appends") << 2 << 3 << QStringList{"a", "b", "c", "new"};
        QTest::newRow("past the end appends") << 7 << 3 << QStringList{"a", "b", "c", "new"};
        QTest::newRow("after 0") << 0 << 1 << QStringList{"a", "new", "b", "c"};
        QTest::newRow("after 1") << 1 << 2 << QStringList{"a", "b", "new", "c"};
        QTest::newRow("below -1 appends") << -5 << 3 << QStringList{"a", "b", "c", "new"};
        QTest::newRow("old count appends") << 3 << 3 << QStringList{"a", "b", "c", "new"};
        QTest::newRow("new count appends") << 4 << 3 << QStringList{"a", "b", "c", "new"};
    }
    void insertShare() {
        QFETCH(int, after);
        QFETCH(int, expectedIndex);
        QFETCH(QStringList, expectedOrder);
        TNetworkShares Shares = MakeList({"a", "b", "c"});
        QStringList GUIDs = GUIDsOf(Shares);
        QString GUID;
        int Index = -99;
        InsertShare(Shares, after, GUID, Index, false);
        QCOMPARE(Index, expectedIndex);
        QCOMPARE(Shares.size(), 4);
        QCOMPARE(Shares[Index].ShareGUID, GUID);
        QCOMPARE(Shares[Index].MenuName, QStringLiteral("[undefined]"));
        Shares[Index].MenuName = QStringLiteral("new");
        QCOMPARE(NamesOf(Shares), expectedOrder);
        // The old entries keep their own records, in their order.
        GUIDs.insert(Index, GUID);
        QCOMPARE(GUIDsOf(Shares), GUIDs);
    }

    void insertIntoEmptyList_data() {
        QTest::addColumn<int>("after");
        QTest::newRow("-1") << -1;
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
    }
    void insertIntoEmptyList() {
        QFETCH(int, after);
        TNetworkShares Shares;
        QString GUID;
        int Index = -99;
        InsertShare(Shares, after, GUID, Index, false);
        QCOMPARE(Index, 0);
        QCOMPARE(Shares.size(), 1);
        QCOMPARE(Shares[0].ShareGUID, GUID);
        QCOMPARE(Shares[0].MenuName, QStringLiteral("[undefined]"));
    }

    // A separator is in the menu whatever new shares start with: nothing in the editor can put
    // it there later.
    void newSeparator_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("type");
        QTest::newRow("new shares enabled, SMB") << true << int(stSMB);
        QTest::newRow("new shares hidden, undefined") << false << int(stUndefined);
        QTest::newRow("new shares enabled, undefined") << true << int(stUndefined);
    }
    void newSeparator() {
        QFETCH(bool, enabled);
        QFETCH(int, type);
        DefaultEnabledInMenu = enabled;
        DefaultShareType = TNetworkShareType(type);
        TNetworkShares Shares;
        QString GUID;
        int Index = -1;
        AppendShare(Shares, GUID, Index, true);
        const TNetworkShare& S = Shares[Index];
        QCOMPARE(S.isSeparatorLine, true);
        QCOMPARE(S.ShareType, stSeparator);
        QCOMPARE(S.MenuName, QString());
        QCOMPARE(S.isEnabledInMenu, true);
        QCOMPARE(S.WOLPort, 9);
    }

    // Without preferences, a share of a chosen kind is in the menu.
    void firstStartDefaults() {
        ResetShareDefaults();
        QVERIFY(DefaultEnabledInMenu);
        QCOMPARE(DefaultShareType, stUndefined);
    }

    void deleteShareClearsFallbacks() {
        TNetworkShares Shares = MakeList({"a", "b", "c"});
        Shares[0].FallbackServerGUID = Shares[1].ShareGUID;
        Shares[2].FallbackServerGUID = Shares[1].ShareGUID;
        DeleteShare(Shares, Shares[1]);
        QCOMPARE(NamesOf(Shares), (QStringList{"a", "c"}));
        QCOMPARE(Shares[0].FallbackServerGUID, QString());
        QCOMPARE(Shares[1].FallbackServerGUID, QString());
    }

    void deleteUnknownChangesNothing() {
        TNetworkShares Shares = MakeList({"a", "b"});
        Shares[0].FallbackServerGUID = Shares[1].ShareGUID;
        TNetworkShare Stranger;
        Stranger.ShareGUID = NewGUIDString();
        DeleteShare(Shares, Stranger);
        QCOMPARE(Shares.size(), 2);
        QCOMPARE(Shares[0].FallbackServerGUID, Shares[1].ShareGUID);
        // A stranger with an empty GUID must not clear the entries that have no fallback either.
        Stranger.ShareGUID.clear();
        Shares[1].FallbackServerGUID.clear();
        DeleteShare(Shares, Stranger);
        QCOMPARE(Shares.size(), 2);
    }

    void replaceFallbackGUID() {
        TNetworkShares Shares = MakeList({"a", "b", "c"});
        Shares[0].FallbackServerGUID = QStringLiteral("{X}");
        Shares[2].FallbackServerGUID = QStringLiteral("{X}");
        ReplaceFallbackGUID(Shares, QStringLiteral("{X}"), QStringLiteral("{X}"));
        QCOMPARE(Shares[0].FallbackServerGUID, QStringLiteral("{X}"));
        ReplaceFallbackGUID(Shares, QStringLiteral("{X}"), QStringLiteral("{Y}"));
        QCOMPARE(Shares[0].FallbackServerGUID, QStringLiteral("{Y}"));
        QCOMPARE(Shares[1].FallbackServerGUID, QString());
        QCOMPARE(Shares[2].FallbackServerGUID, QStringLiteral("{Y}"));
        QCOMPARE(IndexOfFallbackUser(Shares, QStringLiteral("{Y}")), 0);
        QCOMPARE(IndexOfFallbackUser(Shares, QStringLiteral("{Z}")), -1);
    }

    void lookups() {
        TNetworkShares Shares = MakeList({"a", "b"});
        QCOMPARE(IndexOfShareGUID(Shares, Shares[1].ShareGUID), 1);
        QCOMPARE(IndexOfShareGUID(Shares, Shares[1].ShareGUID.toLower()), -1);
        QCOMPARE(ShareNameOfGUID(Shares, Shares[1].ShareGUID), QStringLiteral("b"));
        QCOMPARE(ShareNameOfGUID(Shares, QStringLiteral("{nothing}")), QStringLiteral("(none)"));
    }

    void sortByName_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("case ignored, empty first")
            << QStringList{"beta", "Alpha", "alpha2", ""} << QStringList{"", "Alpha", "alpha2", "beta"};
        QTest::newRow("empty list") << QStringList{} << QStringList{};
        QTest::newRow("one entry") << QStringList{"z"} << QStringList{"z"};
        QTest::newRow("bytes after ASCII") << QStringList{"\xc3\xa9t\xc3\xa9", "Zulu", "apple"}
                                           << QStringList{"apple", "Zulu", "\xc3\xa9t\xc3\xa9"};
        QTest::newRow("underscore between cases") << QStringList{"b", "_", "A"} << QStringList{"_", "A", "b"};
        // Upper case sorts among the lower case, so the order differs from the bytes' order.
        QTest::newRow("case folded") << QStringList{"beta", "Gamma", "alpha2", "Alpha"}
                                     << QStringList{"Alpha", "alpha2", "beta", "Gamma"};
        QTest::newRow("capital later than lower case") << QStringList{"Zulu", "yankee", "Xray", "whiskey"}
                                                       << QStringList{"whiskey", "Xray", "yankee", "Zulu"};
        // A to Z fold onto a to z: the marks beside both ranges sort outside the letters.
        QTest::newRow("ends of the letter range") << QStringList{"{", "Z", "`", "m", "A", "[", "@"}
                                                  << QStringList{"@", "[", "`", "A", "m", "Z", "{"};
        QTest::newRow("only the first difference counts")
            << QStringList{"abD", "ABc", "aBe"} << QStringList{"ABc", "abD", "aBe"};
    }
    void sortByName() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        TNetworkShares Shares = MakeList(names);
        SortSharesByName(Shares);
        QCOMPARE(NamesOf(Shares), sorted);
    }

    void sortKeepsWholeEntries() {
        TNetworkShares Shares = MakeList({"b", "a"});
        Shares[0].URL = QStringLiteral("server-b");
        SortSharesByName(Shares);
        QCOMPARE(Shares[1].URL, QStringLiteral("server-b"));
    }

    void shareTypeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::newRow("identifier") << "stSMB" << int(stSMB);
        QTest::newRow("capitals") << "STWEBDAV" << int(stWebDav);
        QTest::newRow("lower case") << "stseparator" << int(stSeparator);
        QTest::newRow("short name") << "WebDAV" << NoShareType;
        QTest::newRow("empty") << "" << NoShareType;
        QTest::newRow("blank around") << " stSMB" << NoShareType;
        QTest::newRow("long s folds to s elsewhere") << QStringLiteral("\u017ftSMB") << NoShareType;
    }
    void shareTypeText() {
        QFETCH(QString, text);
        QFETCH(int, type);
        QCOMPARE(StrToShareType(text), type);
    }

    void everyTypeHasEntries() {
        for (int I = 0; I < ShareTypeCount; ++I) {
            const auto Type = TNetworkShareType(I);
            QCOMPARE(StrToShareType(ShareTypeToStr(Type)), I);
            QVERIFY(ShareTypeShortNames[I] != nullptr);
            QVERIFY(ShareTypeDescriptions[I] != nullptr);
        }
        QCOMPARE(ShareTypeToStr(stWebDav), QStringLiteral("stWebDav"));
        QCOMPARE(QString::fromLatin1(ShareTypeDescriptions[stFTP]),
                 QStringLiteral("FTP Read Only Share (File Transfer Protocol)"));
    }

    void ports_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<int>("port");
        QTest::newRow("WebDAV https") << int(stWebDav) << true << 443;
        QTest::newRow("WebDAV http") << int(stWebDav) << false << 80;
        QTest::newRow("FTP") << int(stFTP) << false << 21;
        QTest::newRow("SSHFS") << int(stSSHFS) << true << 22;
        QTest::newRow("SSH") << int(stSSH) << false << 22;
        QTest::newRow("SMB") << int(stSMB) << true << 0;
        QTest::newRow("separator") << int(stSeparator) << true << 0;
    }
    void ports() {
        QFETCH(int, type);
        QFETCH(bool, ssl);
        QFETCH(int, port);
        QCOMPARE(DefaultPortOf(TNetworkShareType(type), ssl), port);
    }

    void typeClasses() {
        QVERIFY(HasDefaultPort(stWebDav));
        QVERIFY(!HasDefaultPort(stSMB));
        for (int I = 0; I < ShareTypeCount; ++I)
            QCOMPARE(IsMountableType(TNetworkShareType(I)), I <= int(stFTP));
    }

    void dumpGolden() {
        TNetworkShares Shares = MakeList({"Files", "Backup"});
        TNetworkShare& S = Shares[0];
        S.ShareGUID = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
        Shares[1].ShareGUID = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
        S.FallbackServerGUID = Shares[1].ShareGUID;
        S.URL = QStringLiteral("nas.local");
        S.RemotePath = QStringLiteral("files");
        S.ShareType = stSMB;
        S.Port = 445;
        S.UseLogin = true;
        S.Username = QStringLiteral("anna");
        S.Password = QStringLiteral("top secret");
        S.AutoMountOnAppearAttempts = 3;
        S.IsMounted = true;
        S.MountPoint = QStringLiteral("/mnt/x");
        const QString Expected =
            QStringLiteral("  ShareGUID: {11111111-2222-3333-4444-555555555555}\n"
                           "  isSeparatorLine: False\n"
                           "  isEnabledInMenu: False\n"
                           "  Menuname: Files\n"
                           "  autoMenuName: True\n"
                           "  autoNameServerName: True\n"
                           "  autoNamePath: True\n"
                           "  autoNameType: False\n"
                           "  autoNameWOL: False\n"
                           "  URL:nas.local\n"
                           "  RemotePath:files\n"
                           "  NFSOptions:nfc\n"
                           "  SSHFSOptions:\n"
                           "  ShareType: stSMB\n"
                           "  Port: 445\n"
                           "  UseSSL: True\n"
                           "  Domain:\n"
                           "  MountPathType: True\n"
                           "  CustomMountPath: ~/Mountpoints/\n"
                           "  CustomIsMountPoint:False\n"
                           "  UseLogin: True\n"
                           "  Username: anna\n"
                           "  Password: ********\n"
                           "  AutoMount: False\n"
                           "  AutoMountOnChange: False\n"
                           "  AutoMountOnAppear: False\n"
                           "  AutoMountOnAppearAttempts: 3\n"
                           "  AutoMountOnAppearStop: False\n"
                           "  AutoRunScript: \n"
                           "  WakeOnLAN: False\n"
                           "  WOLMac: 00:00:00:00:00:00\n"
                           "  WOLBroadcast: 255.255.255.255\n"
                           "  WOLDelay: 0\n"
                           "  WOLPort: 9\n"
                           "  PingFirst: False\n"
                           "  FallbackServerGUID: {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\n"
                           "  FallbackServerName: Backup\n");
        QCOMPARE(DumpShare(Shares, 0, QStringLiteral("  ")), Expected);
        QVERIFY(!DumpShare(Shares, 0, QString()).contains(QStringLiteral("top secret")));
    }

    void dumpFallbackLines() {
        TNetworkShares Shares = MakeList({"a"});
        QVERIFY(DumpShare(Shares, 0, QString())
                    .endsWith(QStringLiteral("PingFirst: False\nFallbackServerGUID: (none)\n")));
        QVERIFY(!DumpShare(Shares, 0, QString()).contains(QStringLiteral("FallbackServerName")));
        QVERIFY(DumpShare(Shares, 0, QString()).contains(QStringLiteral("\nPassword: \n")));
        Shares[0].FallbackServerGUID = QStringLiteral("{GONE}");
        QVERIFY(DumpShare(Shares, 0, QString())
                    .endsWith(QStringLiteral("FallbackServerGUID: {GONE}\nFallbackServerName: (unknown)\n")));
    }

    void dumpBadIndex() {
        TNetworkShares Shares = MakeList({"a"});
        QCOMPARE(DumpShare(Shares, -1, QString()), QString());
        QCOMPARE(DumpShare(Shares, 1, QString()), QString());
    }

    void dumpAll() {
        QCOMPARE(DumpAllShares(TNetworkShares()), QString());
        TNetworkShares Shares = MakeList({"a", "b"});
        const QString Six = QStringLiteral("      ");
        const QString Expected = QLatin1Char('\n') + DumpShare(Shares, 0, Six) + QLatin1Char('\n') +
                                 QLatin1Char('\n') + QLatin1Char('\n') + DumpShare(Shares, 1, Six) +
                                 QLatin1Char('\n');
        QCOMPARE(DumpAllShares(Shares), Expected);
        QVERIFY(DumpAllShares(Shares).startsWith(QStringLiteral("\n      ShareGUID: {")));
    }
};

QTEST_GUILESS_MAIN(TestShareList)
#include "test_sharelist.moc"
