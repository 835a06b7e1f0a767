/*
 * Tests send text requests to HandleHelperMessage and check the exact reply bytes and the
 * THelperState that results: the watch list, the ForceRecheck and QuitRequested flags. NewState
 * records a client that ClientPeer satisfies, so every request sent through Ask is admitted. Ask
 * passes 1 as the third argument each time and turns a refused request into a marker text. Entry
 * and TwoEntries build the three lines per item that NEWLIST needs. The last tests cover the
 * Windows Latin 1 conversions and the authorised-client record, written and parsed back.
 */
#include "authorizedclient.h"
#include "cfstringtools.h"
#include "helpermessage.h"
#include "helperprotocol.h"

#include <QTest>

namespace {

// The same path goes into the state's client record and into the peer, and admission needs them to
// match.
const QString ClientProgram = QStringLiteral("/opt/drovana/bin/drovana");

// Pid 4242 stands for a live process; the othersGetNoReply rows show that pid 0 is refused.
TMessagePeer ClientPeer() {
    TMessagePeer Peer;
    Peer.Pid = 4242;
    Peer.Uid = 1000;
    Peer.Gid = 1000;
    Peer.Executable = ClientProgram;
    return Peer;
}

// Leaves RestartedOnDemand at its default, under which QUITHELPER sets QuitRequested, as the flags
// test shows.
THelperState NewState() {
    THelperState State;
    State.Client.Uid = 1000;
    State.Client.Executable = ClientProgram;
    return State;
}

// A refused request returns an empty optional; value_or turns it into a text that no expected
// reply equals, so the comparison fails with a readable value.
QByteArray Ask(THelperState& State, const QByteArray& Request) {
    const std::optional<QByteArray> Reply = HandleHelperMessage(State, ClientPeer(), 1, Request);
    return Reply.value_or("<no reply>");
}

QByteArray Entry(int I, const QByteArray& Url, const QByteArray& User, bool Password) {
    const QByteArray N = QByteArray::number(I);
    return "URL" + N + "=" + Url + "\nSSHUSERNAME" + N + "=" + User + "\nSSHPASSWORD" + N + "=" +
           (Password ? "TRUE" : "FALSE") + "\n";
}

const QByteArray TwoEntries =
    "NEWLIST\nCOUNT=2\n" + Entry(0, "nas.local", "", false) + Entry(1, "10.0.0.5", "bob", true);

// Addresses in watch-list order, so the comparisons also check the order of the entries.
QList<QByteArray> Addresses(const THelperState& State) {
    QList<QByteArray> Result;
    for (const TServerStatus& S : State.WatchList)
        Result << S.Address;
    return Result;
}

} // namespace

class TestHelperProtocol : public QObject {
    Q_OBJECT

private slots:
    // Each row: requests sent first (their replies ignored), then one request and its exact reply.
    void requestsAndReplies_data() {
        QTest::addColumn<QList<QByteArray>>("before");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        const QList<QByteArray> None;
        const QList<QByteArray> Listed = {TwoEntries};

        // Commands are matched as whole texts: case, blanks, line ends, an empty request and bytes
        // that are not UTF-8 all give UNKNOWN COMMAND.
        QTest::newRow("version") << None << QByteArray("GETVERSION") << QByteArray("VERSION 1.0");
        QTest::newRow("active") << None << QByteArray("ACTIVE") << QByteArray("NO");
        QTest::newRow("lower case") << None << QByteArray("getversion") << QByteArray("UNKNOWN COMMAND");
        QTest::newRow("trailing blank") << None << QByteArray("GETVERSION ") << QByteArray("UNKNOWN COMMAND");
        QTest::newRow("leading blank") << None << QByteArray(" LISTSTATUS") << QByteArray("UNKNOWN COMMAND");
        QTest::newRow("line end") << None << QByteArray("CLEARLIST\n") << QByteArray("UNKNOWN COMMAND");
        QTest::newRow("empty") << None << QByteArray() << QByteArray("UNKNOWN COMMAND");
        QTest::newRow("not UTF-8") << None << QByteArray("GETVERSION\xff") << QByteArray("UNKNOWN COMMAND");
        QTest::newRow("clear") << Listed << QByteArray("CLEARLIST") << QByteArray("OK");
        QTest::newRow("force") << None << QByteArray("FORCEUPDATEALL") << QByteArray("OK");
        QTest::newRow("quit") << None << QByteArray("QUITHELPER") << QByteArray("Quiting Helper Tool");
        QTest::newRow("status, empty") << None << QByteArray("LISTSTATUS") << QByteArray("EMPTY LIST");
        // A cleared list reports the same as one that was never set.
        QTest::newRow("status, cleared") << QList<QByteArray>{TwoEntries, "CLEARLIST"}
                                         << QByteArray("LISTSTATUS") << QByteArray("EMPTY LIST");
        // The reply is COUNT, then a URLn and a STATUSn line for each entry, and entries start as
        // NEW.
        QTest::newRow("status, two entries")
            << Listed << QByteArray("LISTSTATUS")
            << QByteArray("COUNT=2\nURL0=nas.local\nSTATUS0=NEW\nURL1=10.0.0.5\nSTATUS1=NEW\n");

        QTest::newRow("newlist alone")
            << None << QByteArray("NEWLIST") << QByteArray("LIST ERROR: No items found");
        // Without a COUNT line, extra lines still count as no items.
        QTest::newRow("no count") << None << QByteArray("NEWLIST\nNUMBER=1\na\nb\nc\n")
                                  << QByteArray("LIST ERROR: No items found");
        QTest::newRow("four lines") << None << QByteArray("NEWLIST\nCOUNT=1\nURL0=a\nSSHUSERNAME0=\n")
                                    << QByteArray("LIST ERROR: Invalid list");
        // Zero, negative, non-numeric, empty, trailing junk and a number too large each give the
        // same error; the valid entry after it means only the count differs.
        for (const char* Count : {"0", "-2", "x", "", "1x", "99999999999"})
            QTest::addRow("count %s", Count)
                << None << "NEWLIST\nCOUNT=" + QByteArray(Count) + "\n" + Entry(0, "a", "", false)
                << QByteArray("LIST ERROR: Invalid Item Count");
        QTest::newRow("one entry") << None << "NEWLIST\nCOUNT=1\n" + Entry(0, "a", "", false)
                                   << QByteArray("LIST UPDATED: Counted 1 entries");
        // count is the number of lines after COUNT and mod is that number modulo 3: the three
        // lines of one entry plus URL1=b make 4, and 4 mod 3 = 1.
        QTest::newRow("four entry lines")
            << None << "NEWLIST\nCOUNT=1\n" + Entry(0, "a", "", false) + "URL1=b\n"
            << QByteArray("LIST ERROR: List Data out of sync count=4 mod=1");
        // Three entry lines plus x and y make 5, and 5 mod 3 = 2.
        QTest::newRow("five entry lines")
            << None << "NEWLIST\nCOUNT=1\n" + Entry(0, "a", "", false) + "x\ny\n"
            << QByteArray("LIST ERROR: List Data out of sync count=5 mod=2");
        // COUNT=2 with only one whole entry (three lines) is refused even though the lines are in
        // sync.
        QTest::newRow("count above entries") << Listed << "NEWLIST\nCOUNT=2\n" + Entry(0, "a", "", false)
                                             << QByteArray("LIST ERROR: List Data or Data Count invalid");
        // Six lines are in sync, and only the first COUNT entries are kept.
        QTest::newRow("extra entries ignored")
            << None << "NEWLIST\nCOUNT=1\n" + Entry(0, "a", "", false) + Entry(1, "b", "", false)
            << QByteArray("LIST UPDATED: Counted 1 entries");
        // A first line longer than NEWLIST is still accepted, and one entry is read.
        QTest::newRow("newlist glued to count")
            << None << "NEWLISTCOUNT=1\nCOUNT=1\n" + Entry(0, "a", "", false)
            << QByteArray("LIST UPDATED: Counted 1 entries");

        // Characters outside Windows Latin 1 become '?', and the address keeps it; those inside
        // travel back unchanged.
        QTest::newRow("outside code page")
            << QList<QByteArray>{"NEWLIST\nCOUNT=1\n" + Entry(0, "\xe4\xb8\xad.example", "", false)}
            << QByteArray("LISTSTATUS") << QByteArray("COUNT=1\nURL0=?.example\nSTATUS0=NEW\n");
        // The reply converts the stored code-page bytes back to UTF-8, so characters inside the
        // code page come back byte for byte.
        QTest::newRow("inside code page")
            << QList<QByteArray>{"NEWLIST\nCOUNT=1\n" + Entry(0, "caf\xc3\xa9\xe2\x82\xac", "", false)}
            << QByteArray("LISTSTATUS") << QByteArray("COUNT=1\nURL0=caf\xc3\xa9\xe2\x82\xac\nSTATUS0=NEW\n");
        QTest::newRow("four-byte character")
            << None << QByteArray("GETVERSION\xf0\x9f\x98\x80") << QByteArray("UNKNOWN COMMAND");
        // A character outside the code page becomes '?' before matching, so the command no longer
        // matches.
        QTest::newRow("command with replaced character")
            << None << QByteArray("GETVERSI\xe4\xb8\xadN") << QByteArray("UNKNOWN COMMAND");
    }

    // Each row starts from a fresh state, so rows cannot affect one another.
    void requestsAndReplies() {
        QFETCH(QList<QByteArray>, before);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        THelperState State = NewState();
        for (const QByteArray& B : before)
            Ask(State, B);
        QCOMPARE(Ask(State, request), reply);
    }

    // One two-entry list with LF, CR LF and CR line ends, and with its last line end dropped; each
    // must parse the same way.
    void lineEnds_data() {
        QTest::addColumn<QByteArray>("message");
        QByteArray Lf = "NEWLIST\nCOUNT=2\n" + Entry(0, "a", "", false) + Entry(1, "b", "u", true);
        QTest::newRow("LF") << Lf;
        QTest::newRow("CR LF") << QByteArray(Lf).replace("\n", "\r\n");
        QTest::newRow("CR") << QByteArray(Lf).replace("\n", "\r");
        QTest::newRow("no end at the end") << Lf.left(Lf.size() - 1);
    }

    void lineEnds() {
        QFETCH(QByteArray, message);
        THelperState State = NewState();
        QCOMPARE(Ask(State, message), QByteArray("LIST UPDATED: Counted 2 entries"));
        QCOMPARE(Addresses(State), QList<QByteArray>({"a", "b"}));
        QCOMPARE(State.WatchList[1].SSHUser, QByteArray("u"));
        QVERIFY(State.WatchList[1].SSHPasswordFlag);
    }

    void entryFields() {
        THelperState State = NewState();
        // Fifteen lines after COUNT=5, so 15 mod 3 = 0. Entry 2 lacks its URL2= prefix and keeps
        // the whole line, entry 3's line carries the wrong index and is kept whole, "xURL4=y"
        // becomes "xy", and the last entry's password line is empty.
        const QByteArray Message = "NEWLIST\nCOUNT=5\n" + Entry(0, "plain", "", false) +
                                   Entry(1, "ssh.host", "alice", true) +
                                   "server-without-prefix\nSSHUSERNAME2=\nSSHPASSWORD2=NOTTRUE\n" +
                                   "URL0=wrong index\nSSHUSERNAME3=carol\nSSHPASSWORD3=true\n" +
                                   "xURL4=y\nname SSHUSERNAME4=dave\n\n";
        QCOMPARE(Ask(State, Message), QByteArray("LIST UPDATED: Counted 5 entries"));
        QCOMPARE(Addresses(State),
                 QList<QByteArray>({"plain", "ssh.host", "server-without-prefix", "URL0=wrong index", "xy"}));
        QCOMPARE(State.WatchList[1].SSHUser, QByteArray("alice"));
        QCOMPARE(State.WatchList[3].SSHUser, QByteArray("carol"));
        QCOMPARE(State.WatchList[4].SSHUser, QByteArray("name dave"));
        const QList<bool> Flags = {State.WatchList[0].SSHPasswordFlag, State.WatchList[1].SSHPasswordFlag,
                                   State.WatchList[2].SSHPasswordFlag, State.WatchList[3].SSHPasswordFlag,
                                   State.WatchList[4].SSHPasswordFlag};
        // NOTTRUE counts as set while lowercase true does not, so the flag follows an upper-case
        // TRUE anywhere in its line.
        QCOMPARE(Flags, QList<bool>({false, true, true, false, false}));
        for (const TServerStatus& S : State.WatchList)
            QCOMPARE(S.Status, QByteArray("NEW"));
    }

    void rejectedListsLeaveTheListAlone() {
        THelperState State = NewState();
        Ask(State, TwoEntries);
        // A status other than NEW shows that a refused list does not even reset the status of
        // existing entries.
        State.WatchList[0].Status = "ONLINE";
        const TServerStatusList Before = State.WatchList;
        for (const QByteArray& Bad :
             {QByteArray("NEWLIST"), QByteArray("NEWLIST\nCOUNT=0\na\nb\nc\n"),
              QByteArray("NEWLIST\nCOUNT=1\na\nb\nc\nd\n"), QByteArray("NEWLIST\nCOUNT=3\na\nb\nc\n"),
              QByteArray("NEWLIST\nCOUNT=1\na\n")}) {
            QVERIFY(Ask(State, Bad).startsWith("LIST ERROR: "));
            QCOMPARE(Addresses(State), QList<QByteArray>({"nas.local", "10.0.0.5"}));
            QCOMPARE(State.WatchList[0].Status, Before[0].Status);
        }
    }

    void flags() {
        THelperState State = NewState();
        // FORCEUPDATEALL only raises ForceRecheck; it does not ask the helper to quit.
        Ask(State, "FORCEUPDATEALL");
        QVERIFY(State.ForceRecheck);
        QVERIFY(!State.QuitRequested);
        Ask(State, "QUITHELPER");
        QVERIFY(State.QuitRequested);
    }

    // Started directly, nothing would start the helper again: QUITHELPER puts it back into the
    // state it started in instead, and it goes on serving.
    void quitWithoutAServiceManager() {
        THelperState State = NewState();
        // Marks the helper as started directly, with nothing to start it again on demand.
        State.RestartedOnDemand = false;
        Ask(State, TwoEntries);
        Ask(State, "FORCEUPDATEALL");
        QCOMPARE(Ask(State, "QUITHELPER"), QByteArray("Quiting Helper Tool"));
        QVERIFY(!State.QuitRequested);
        // Quitting clears the watch list and drops the pending recheck, and the helper then
        // accepts a new list as usual.
        QVERIFY(State.WatchList.isEmpty());
        QVERIFY(!State.ForceRecheck);
        QCOMPARE(Ask(State, "LISTSTATUS"), QByteArray("EMPTY LIST"));
        QCOMPARE(Ask(State, TwoEntries), QByteArray("LIST UPDATED: Counted 2 entries"));
    }

    // The application builds the message that the helper parses.
    void checklistRoundTrip() {
        const QList<THelperChecklistEntry> Entries = {
            {QStringLiteral("nas.local"), QString(), false},
            {QStringLiteral("sr\u00e9v.example"), QStringLiteral("bob"), true},
        };
        const QString Message = BuildHelperChecklist(Entries);
        QCOMPARE(Message,
                 QStringLiteral("NEWLIST\nCOUNT=2\nURL0=nas.local\nSSHUSERNAME0=\nSSHPASSWORD0=FALSE\n"
                                "URL1=sr\u00e9v.example\nSSHUSERNAME1=bob\nSSHPASSWORD1=TRUE\n"));
        THelperState State = NewState();
        QCOMPARE(Ask(State, Message.toUtf8()), QByteArray("LIST UPDATED: Counted 2 entries"));
        // The address is stored in the code page, so é arrives as the single byte 0xE9 even though
        // the message was sent as UTF-8.
        QCOMPARE(Addresses(State), QList<QByteArray>({"nas.local", "sr\xe9v.example"}));
        QCOMPARE(State.WatchList[1].SSHUser, QByteArray("bob"));
        QVERIFY(!State.WatchList[0].SSHPasswordFlag);
        QVERIFY(State.WatchList[1].SSHPasswordFlag);
    }

    // Each row differs from the admitted client in one way: the user, root, the program, a program
    // whose image was replaced, no known program, or no process.
    void othersGetNoReplyAndChangeNothing_data() {
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("executable");
        QTest::newRow("other user") << 4242 << 1001 << ClientProgram;
        QTest::newRow("root") << 4242 << 0 << ClientProgram;
        QTest::newRow("other program") << 4242 << 1000 << QStringLiteral("/usr/bin/python3");
        QTest::newRow("replaced program") << 4242 << 1000 << ClientProgram + QStringLiteral(" (deleted)");
        QTest::newRow("unknown program") << 4242 << 1000 << QString();
        QTest::newRow("no process") << 0 << 1000 << ClientProgram;
    }

    void othersGetNoReplyAndChangeNothing() {
        QFETCH(int, pid);
        QFETCH(int, uid);
        QFETCH(QString, executable);
        THelperState State = NewState();
        Ask(State, TwoEntries);
        TMessagePeer Stranger;
        Stranger.Pid = pid;
        Stranger.Uid = uid_t(uid);
        Stranger.Executable = executable;
        // Every command, even a harmless one, gets no reply at all.
        for (const char* Request : {"CLEARLIST", "FORCEUPDATEALL", "QUITHELPER", "GETVERSION", "LISTSTATUS"})
            QVERIFY(!HandleHelperMessage(State, Stranger, 1, Request));
        QVERIFY(!HandleHelperMessage(State, Stranger, 1, "NEWLIST\nCOUNT=1\n" + Entry(0, "evil", "", false)));
        // The list, the recheck flag and the quit flag all stay as the admitted client left them.
        QCOMPARE(Addresses(State), QList<QByteArray>({"nas.local", "10.0.0.5"}));
        QVERIFY(!State.ForceRecheck);
        QVERIFY(!State.QuitRequested);
    }

    void windowsLatin1() {
        // An absent string converts to an empty byte array.
        QCOMPARE(CFStringToString(std::nullopt, seWindowsLatin1), QByteArray());
        QVERIFY(!CFStringCreateWithUTF8("\xc3"));         // cut short
        QVERIFY(!CFStringCreateWithUTF8("\xc0\xaf"));     // overlong
        QVERIFY(!CFStringCreateWithUTF8("\xed\xa0\x80")); // surrogate
        // Each character becomes one byte, and the two characters beyond the code page each become
        // '?'.
        QCOMPARE(UTF8ToWindows1252("A\xc3\xa9\xe2\x82\xac\xc5\xbe\xe2\x84\xa2\xe4\xb8\xad\xf0\x9f\x98\x80"),
                 QByteArray("A\xe9\x80\x9e\x99??"));
        // With seUTF8 the conversion gives the UTF-8 text back unchanged.
        QCOMPARE(CFStringToString(CFStringCreateWithUTF8("\xe2\x82\xac"), seUTF8),
                 QByteArray("\xe2\x82\xac"));
        // Every byte stands for one character; every assigned one comes back as itself.
        const QByteArray Unassigned("\x81\x8d\x8f\x90\x9d");
        QByteArray All, Back;
        // All holds each byte value once, and Back is the same text with the five unassigned bytes
        // expected to come back as '?'.
        for (int B = 0; B < 256; ++B) {
            All += char(B);
            Back += Unassigned.contains(char(B)) ? '?' : char(B);
        }
        const QString Characters = Windows1252ToString(All);
        // Windows1252ToString gives exactly one character per byte, 0x80 becoming U+20AC.
        QCOMPARE(Characters.size(), 256);
        QCOMPARE(Characters[0x80], QChar(0x20AC));
        QCOMPARE(Characters[0x9F], QChar(0x0178));
        QCOMPARE(Characters[0xE9], QChar(0x00E9));
        // Converting back yields every assigned byte as itself.
        QCOMPARE(CFStringToString(Characters, seWindowsLatin1), Back);
        // The C1 controls of the unassigned bytes have no form in the code page.
        QCOMPARE(UTF8ToWindows1252("a\xc2\x81"
                                   "b\xc2\x9d\xc2\x80"),
                 QByteArray("a?b??"));
    }

    void authorisedClientRecord() {
        TAuthorizedClient Client;
        Client.Uid = 1000;
        Client.Executable = ClientProgram;
        const QByteArray Text = FormatAuthorizedClient(Client);
        // The record holds an Executable line followed by a User line.
        QVERIFY(Text.contains("\nExecutable=/opt/drovana/bin/drovana\nUser=1000\n"));
        TAuthorizedClient Read;
        QString Error;
        QVERIFY(ParseAuthorizedClient(Text, &Read, &Error));
        QCOMPARE(Read.Uid, uid_t(1000));
        QCOMPARE(Read.Executable, ClientProgram);
        // The parsed record admits the same peer that the protocol tests use.
        QVERIFY(Read.Admits(ClientPeer()));
        // Refused: no Executable, no User, a relative path, a negative user and a user that is not
        // a number.
        for (const QByteArray& Bad :
             {QByteArray("User=1000\n"), QByteArray("Executable=/x\n"),
              QByteArray("Executable=relative\nUser=1\n"), QByteArray("Executable=/x\nUser=-1\n"),
              QByteArray("Executable=/x\nUser=abc\n")})
            QVERIFY2(!ParseAuthorizedClient(Bad, &Read, &Error), Bad.constData());
    }
};

QTEST_GUILESS_MAIN(TestHelperProtocol)
#include "test_helperprotocol.moc"
