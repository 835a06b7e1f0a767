#include "helpermessage.h"
#include "serverwatch.h"

#include <QTest>

namespace {

TServerStatus Server(const QByteArray& Address, const QByteArray& User = QByteArray(),
                     const QByteArray& Status = "NEW") {
    TServerStatus S;
    S.Address = Address;
    S.SSHUser = User;
    S.Status = Status;
    return S;
}

QList<QByteArray> StatusesOf(const THelperState& State) {
    QList<QByteArray> Result;
    for (const TServerStatus& S : State.WatchList)
        Result << S.Status;
    return Result;
}

// Checks that answer from a table and count what they were asked.
struct TFakeChecks {
    QSet<QByteArray> Answering;
    QList<QByteArray> Pinged, Looked;

    TServerChecks Checks() {
        TServerChecks C;
        C.PingServer = [this](const TServerStatus& E) {
            Pinged << E.Address;
            if (E.Address == "throws")
                throw std::runtime_error("no ping");
            return Answering.contains(E.Address);
        };
        C.CheckSSHSession = [this](const TServerStatus& E) {
            Looked << E.SSHUser + "@" + E.Address;
            return Answering.contains(E.SSHUser + "@" + E.Address);
        };
        return C;
    }
};

} // namespace

class TestServerWatch : public QObject {
    Q_OBJECT

private slots:
    void sshEntriesAreLookedForAndPlainOnesPinged() {
        THelperState State;
        State.WatchList = {Server("a"), Server("h", "bob"), Server("b"), Server("throws")};
        TFakeChecks Fake;
        Fake.Answering = {"a", "bob@h"};
        UpdateServerStatuses(State, false, Fake.Checks(), {});
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"ONLINE", "SSHACTIVE", "OFFLINE", "OFFLINE"}));
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a", "b", "throws"}));
        QCOMPARE(Fake.Looked, QList<QByteArray>({"bob@h"}));
    }

    void onlineStaysUntilAForcedPass() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b"), Server("h", "bob")};
        TFakeChecks Fake;
        Fake.Answering = {"a", "b", "bob@h"};
        UpdateServerStatuses(State, false, Fake.Checks(), {});
        Fake.Answering = {"b"};
        Fake.Pinged.clear();
        UpdateServerStatuses(State, false, Fake.Checks(), {});
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"ONLINE", "ONLINE", "SSHINACTIVE"}));
        QVERIFY(Fake.Pinged.isEmpty());
        UpdateServerStatuses(State, true, Fake.Checks(), {});
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"OFFLINE", "ONLINE", "SSHINACTIVE"}));
        // Offline servers are pinged on every pass and come back by themselves.
        Fake.Answering = {"a"};
        UpdateServerStatuses(State, false, Fake.Checks(), {});
        QCOMPARE(StatusesOf(State).first(), QByteArray("ONLINE"));
    }

    void forceArrivingDuringAPassAppliesToTheNext() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b")};
        State.ForceRecheck = true;
        TFakeChecks Fake;
        bool Sent = false;
        UpdateServerStatuses(State, State.ForceRecheck, Fake.Checks(), [&] {
            if (!Sent)
                ServeHelperRequest(State, "FORCEUPDATEALL");
            Sent = true;
        });
        QVERIFY(State.ForceRecheck);
        UpdateServerStatuses(State, State.ForceRecheck, Fake.Checks(), {});
        QVERIFY(!State.ForceRecheck);
    }

    void forceWaitsForAList() {
        THelperState State;
        ServeHelperRequest(State, "FORCEUPDATEALL");
        TFakeChecks Fake;
        UpdateServerStatuses(State, State.ForceRecheck, Fake.Checks(), {});
        QVERIFY(State.ForceRecheck);
    }

    void aListClearedDuringThePassEndsIt() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b"), Server("c")};
        TFakeChecks Fake;
        UpdateServerStatuses(State, false, Fake.Checks(), [&] { ServeHelperRequest(State, "CLEARLIST"); });
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a"}));
        QVERIFY(State.WatchList.isEmpty());
    }

    // A stop signal during a long pass must not wait for every remaining server to be checked.
    void aPassEndsWhenServingEnds() {
        THelperState State;
        State.WatchList = {Server("a"), Server("h", "bob"), Server("c")};
        TFakeChecks Fake;
        UpdateServerStatuses(State, false, Fake.Checks(), [&] { State.ServingEnded = true; });
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a"}));
        QVERIFY(Fake.Looked.isEmpty());
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"OFFLINE", "NEW", "NEW"}));
    }

    void aReplacedListIsFollowedUpToTheOldLength() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b")};
        TFakeChecks Fake;
        Fake.Answering = {"x1", "x2"};
        bool Replaced = false;
        UpdateServerStatuses(State, false, Fake.Checks(), [&] {
            if (Replaced)
                return;
            Replaced = true;
            QCOMPARE(ParseNewList(State, "NEWLIST\nCOUNT=3\nURL0=x0\n\n\nURL1=x1\n\n\nURL2=x2\n\n\n"),
                     QByteArray("LIST UPDATED: Counted 3 entries"));
        });
        // The second entry of the new list is checked in place of the old one; the third waits.
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a", "x1"}));
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"NEW", "ONLINE", "NEW"}));
    }

    void sessionCommands_data() {
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<bool>("throughSSHPass");
        QTest::addColumn<bool>("matches");
        using L = QList<QByteArray>;
        QTest::newRow("ssh") << L{"ssh", "-p", "22", "bob@host"} << false << true;
        QTest::newRow("ssh with options")
            << L{"/usr/bin/ssh", "-o", "StrictHostKeyChecking=accept-new", "bob@host"} << false << true;
        QTest::newRow("longer host") << L{"ssh", "bob@hostile"} << false << false;
        QTest::newRow("longer user") << L{"ssh", "xbob@host"} << false << false;
        QTest::newRow("inside an argument") << L{"ssh", "-J", "bob@host,other"} << false << false;
        QTest::newRow("not ssh") << L{"ping", "bob@host"} << false << false;
        QTest::newRow("sftp") << L{"sftp", "bob@host"} << false << false;
        // ssh itself carrying a file transfer: an ssh process with the target, but no session.
        QTest::newRow("ssh with sftp subsystem") << L{"ssh", "-s", "sftp", "bob@host"} << false << false;
        QTest::newRow("sshfs") << L{"sshfs", "bob@host:/", "/mnt"} << false << false;
        QTest::newRow("agent") << L{"ssh-agent", "bob@host"} << false << false;
        QTest::newRow("grep") << L{"grep", "ssh", "bob@host"} << false << false;
        QTest::newRow("sshpass needed") << L{"ssh", "bob@host"} << true << false;
        QTest::newRow("sshpass") << L{"sshpass", "-e", "ssh", "bob@host"} << true << true;
        QTest::newRow("sshpass with sftp subsystem")
            << L{"sshpass", "-e", "ssh", "-s", "sftp", "bob@host"} << true << false;
        QTest::newRow("sshpass and sshfs") << L{"sshpass", "-e", "sshfs", "bob@host"} << true << false;
        QTest::newRow("no arguments") << L{} << false << false;
    }

    void sessionCommands() {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(bool, throughSSHPass);
        QFETCH(bool, matches);
        QCOMPARE(IsSSHSessionCommand(arguments, "bob@host", throughSSHPass), matches);
    }

    void optionLikeAddressesRunNothing() {
        // Refused before ping runs: the answer is "not reachable" at once.
        QVERIFY(!PingServer(Server("-c")));
        QVERIFY(!PingServer(Server("host\nname")));
        QVERIFY(!PingServer(Server("")));
    }
};

QTEST_GUILESS_MAIN(TestServerWatch)
#include "test_serverwatch.moc"
