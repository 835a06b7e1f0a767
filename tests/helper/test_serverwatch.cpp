#include "fakechecks.h"
#include "helpermessage.h"
#include "serverwatch.h"

#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

TServerStatus Server(const QByteArray& Address, const QByteArray& User = QByteArray(),
                     const QByteArray& Status = "NEW") {
    TServerStatus S;
    S.Address = Address;
    S.SSHUser = User;
    S.Status = Status;
    return S;
}

// Plain servers h0, h1 ... found away before.
TServerStatusList ServersAway(int Count) {
    TServerStatusList List;
    for (int I = 0; I < Count; ++I)
        List << Server("h" + QByteArray::number(I), {}, "OFFLINE");
    return List;
}

// Checks that answer at once from a table and count what they were asked.
struct TFakeChecks {
    QSet<QByteArray> Answering;
    QList<QByteArray> Pinged;
    // The processes SSH sessions are looked for in, and how often they were read.
    TProcessArguments Processes;
    int ProcessReads = 0;

    TServerChecks Checks() {
        TServerChecks C;
        C.StartPing = [this](const TServerStatus& E) -> std::unique_ptr<TRunningCheck> {
            Pinged << E.Address;
            if (E.Address == "throws")
                throw std::runtime_error("no ping");
            if (E.Address == "cannot start")
                return nullptr;
            return std::make_unique<TAnsweredCheck>(Answering.contains(E.Address));
        };
        C.ReadProcesses = [this] {
            ++ProcessReads;
            return Processes;
        };
        return C;
    }
};

// A pass that serves nothing while its checks run.
void Pass(THelperState& State, bool Force, const TServerChecks& Checks, int Bound = ConcurrentChecks) {
    UpdateServerStatuses(State, Force, Checks, {}, Bound);
}

// A pass whose waits do Between, as requests served then would.
void Pass(THelperState& State, const TServerChecks& Checks, int Bound, const std::function<void()>& Between) {
    UpdateServerStatuses(
        State, State.ForceRecheck, Checks, [&](const std::vector<int>&, qint64) { Between(); }, Bound);
}

// A pass whose checks run until they are let go: Later runs in each wait for them, standing for
// the time that passes meanwhile. The waits of no time between two starts only serve requests.
// False when the pass had to be stopped because it would never have ended.
bool GatedPass(THelperState& State, const TServerChecks& Checks, int Bound,
               const std::function<void()>& Later) {
    int Waits = 0;
    UpdateServerStatuses(
        State, State.ForceRecheck, Checks,
        [&](const std::vector<int>&, qint64 TimeoutMs) {
            if (++Waits > 100000)
                State.ServingEnded = true;
            else if (TimeoutMs != 0)
                Later();
        },
        Bound);
    return !State.ServingEnded;
}

} // namespace

class TestServerWatch : public QObject {
    Q_OBJECT

private slots:
    void sshEntriesAreLookedForAndPlainOnesPinged() {
        THelperState State;
        State.WatchList = {Server("a"),      Server("h", "bob"),     Server("b"),
                           Server("throws"), Server("cannot start"), Server("g", "carol")};
        TFakeChecks Fake;
        Fake.Answering = {"a"};
        Fake.Processes = {{"ssh", "bob@h"}, {"ssh", "carol@h"}};
        Pass(State, false, Fake.Checks());
        QCOMPARE(StatusesOf(State),
                 QList<QByteArray>({"ONLINE", "SSHACTIVE", "OFFLINE", "OFFLINE", "OFFLINE", "SSHINACTIVE"}));
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a", "b", "throws", "cannot start"}));
        // One look at the processes serves every SSH entry of the pass.
        QCOMPARE(Fake.ProcessReads, 1);
    }

    void onlineStaysUntilAForcedPass() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b"), Server("h", "bob")};
        TFakeChecks Fake;
        Fake.Answering = {"a", "b"};
        Fake.Processes = {{"ssh", "bob@h"}};
        Pass(State, false, Fake.Checks());
        Fake.Answering = {"b"};
        Fake.Processes.clear();
        Fake.Pinged.clear();
        Pass(State, false, Fake.Checks());
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"ONLINE", "ONLINE", "SSHINACTIVE"}));
        QVERIFY(Fake.Pinged.isEmpty());
        Pass(State, true, Fake.Checks());
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"OFFLINE", "ONLINE", "SSHINACTIVE"}));
        // Offline servers are pinged on every pass and come back by themselves.
        Fake.Answering = {"a"};
        Pass(State, false, Fake.Checks());
        QCOMPARE(StatusesOf(State).first(), QByteArray("ONLINE"));
    }

    void forceArrivingDuringAPassAppliesToTheNext() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b")};
        State.ForceRecheck = true;
        TFakeChecks Fake;
        bool Sent = false;
        Pass(State, Fake.Checks(), 1, [&] {
            if (!Sent)
                ServeHelperRequest(State, "FORCEUPDATEALL");
            Sent = true;
        });
        QVERIFY(State.ForceRecheck);
        Pass(State, State.ForceRecheck, Fake.Checks());
        QVERIFY(!State.ForceRecheck);
    }

    void forceWaitsForAList() {
        THelperState State;
        ServeHelperRequest(State, "FORCEUPDATEALL");
        TFakeChecks Fake;
        Pass(State, State.ForceRecheck, Fake.Checks());
        QVERIFY(State.ForceRecheck);
    }

    void aListClearedDuringThePassEndsIt() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b"), Server("c")};
        TFakeChecks Fake;
        Pass(State, Fake.Checks(), 1, [&] { ServeHelperRequest(State, "CLEARLIST"); });
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a"}));
        QVERIFY(State.WatchList.isEmpty());
    }

    // The checks under way when the list goes are ended at once, not waited for.
    void aListClearedEndsTheChecksUnderWay() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b"), Server("c")};
        TCheckGate Gate;
        const TServerChecks Checks = Gate.Checks();
        int Waits = 0;
        QVERIFY(GatedPass(State, Checks, ConcurrentChecks, [&] {
            if (Waits++ == 0) {
                QCOMPARE(Gate.Running(), 3);
                ServeHelperRequest(State, "CLEARLIST");
            }
        }));
        QCOMPARE(Waits, 1);
        QCOMPARE(Gate.Running(), 0);
        QVERIFY(State.WatchList.isEmpty());
    }

    // A stop signal during a long pass must not wait for every remaining server to be checked.
    void aPassEndsWhenServingEnds() {
        THelperState State;
        State.WatchList = {Server("a"), Server("h", "bob"), Server("c")};
        TFakeChecks Fake;
        Pass(State, Fake.Checks(), 1, [&] { State.ServingEnded = true; });
        QCOMPARE(Fake.Pinged, QList<QByteArray>({"a"}));
        QCOMPARE(Fake.ProcessReads, 0);
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"OFFLINE", "NEW", "NEW"}));
    }

    void aReplacedListIsFollowedUpToTheOldLength() {
        THelperState State;
        State.WatchList = {Server("a"), Server("b")};
        TFakeChecks Fake;
        Fake.Answering = {"x1", "x2"};
        bool Replaced = false;
        Pass(State, Fake.Checks(), 1, [&] {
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

    // The same servers in a list sent again while they are checked: their entries are new ones,
    // which the answers of checks begun before never reach.
    void anAnswerLandsOnlyInItsOwnList() {
        THelperState State;
        State.WatchList = {Server("a", {}, "OFFLINE"), Server("b", {}, "OFFLINE")};
        TCheckGate Gate;
        Gate.SetUp("a", true);
        Gate.SetUp("b", true);
        const TServerChecks Checks = Gate.Checks();
        int Waits = 0;
        QVERIFY(GatedPass(State, Checks, ConcurrentChecks, [&] {
            if (Waits++ == 0) {
                ParseNewList(State, "NEWLIST\nCOUNT=2\nURL0=a\n\n\nURL1=b\n\n\n");
                Gate.ReleaseRunning();
            }
        }));
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"NEW", "NEW"}));
        QCOMPARE(Gate.Started(), QList<QByteArray>({"a", "b"}));
    }

    // Checks run side by side, as many as the bound lets, and as one ends the next begins.
    void checksRunTogetherUpToTheBound() {
        THelperState State;
        State.WatchList = ServersAway(10);
        TCheckGate Gate;
        const TServerChecks Checks = Gate.Checks();
        QList<int> RunningAtEachWait;
        QVERIFY(GatedPass(State, Checks, 4, [&] {
            RunningAtEachWait << Gate.Running();
            Gate.ReleaseOldest();
        }));
        QCOMPARE(RunningAtEachWait, QList<int>({4, 4, 4, 4, 4, 4, 4, 3, 2, 1}));
        QCOMPARE(Gate.MostRunning(), 4);
        QCOMPARE(Gate.Started(),
                 QList<QByteArray>({"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"}));
        QCOMPARE(StatusesOf(State), QList<QByteArray>(10, "OFFLINE"));
    }

    // The largest list the helper takes, every server away but one that comes back just after
    // its check of this pass began: each wait stands for a ping's deadline, and the pass takes as
    // many as the list holds rounds of checks side by side, the next pass sees the server again.
    void aServerComingBackAmongManyIsSeenInTheNextPass() {
        THelperState State;
        State.WatchList = ServersAway(2000);
        TCheckGate Gate;
        const TServerChecks Checks = Gate.Checks();
        int Waits = 0;
        bool CameBack = false;
        auto Deadline = [&] {
            ++Waits;
            Gate.ReleaseRunning();
            if (!CameBack && Gate.Started().contains("h1500")) {
                Gate.SetUp("h1500", true);
                CameBack = true;
            }
        };
        QVERIFY(GatedPass(State, Checks, ConcurrentChecks, Deadline));
        QVERIFY(CameBack);
        QCOMPARE(State.WatchList[1500].Status, QByteArray("OFFLINE"));
        QCOMPARE(Waits, (2000 + ConcurrentChecks - 1) / ConcurrentChecks);
        Waits = 0;
        QVERIFY(GatedPass(State, Checks, ConcurrentChecks, Deadline));
        QCOMPARE(State.WatchList[1500].Status, QByteArray("ONLINE"));
        QCOMPARE(Waits, (2000 + ConcurrentChecks - 1) / ConcurrentChecks);
        QCOMPARE(Gate.MostRunning(), ConcurrentChecks);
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
        // The terminal window and the shell that started the session name its target as well, and
        // stay after the session ended.
        const L Terminal = {"xterm",       "-e",      "/bin/sh",      "-c", "\"$@\"; exec \"$SHELL\"",
                            "drovana-ssh", "Welcome", "/usr/bin/ssh", "-p", "22",
                            "--",          "bob@host"};
        QTest::newRow("terminal window") << Terminal << false << false;
        QTest::newRow("shell in the terminal") << Terminal.mid(2) << false << false;
        L PasswordTerminal = Terminal;
        PasswordTerminal.insert(7, "/usr/bin/sshpass");
        PasswordTerminal.insert(8, "-e");
        QTest::newRow("terminal window, sshpass") << PasswordTerminal << true << false;
        QTest::newRow("sshpass with a path") << PasswordTerminal.mid(7) << true << true;
    }

    void sessionCommands() {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(bool, throughSSHPass);
        QFETCH(bool, matches);
        QCOMPARE(IsSSHSessionCommand(arguments, "bob@host", throughSSHPass), matches);
    }

    void optionLikeAddressesRunNothing() {
        // Refused before ping runs: the answer is "not reachable" at once.
        QVERIFY(!StartPingServer(Server("-c")));
        QVERIFY(!StartPingServer(Server("host\nname")));
        QVERIFY(!StartPingServer(Server("")));
        THelperState State;
        State.WatchList = {Server("-c")};
        Pass(State, false, SystemServerChecks(::getuid()));
        QCOMPARE(StatusesOf(State), QList<QByteArray>({"OFFLINE"}));
    }

    void sessionsAreMatchedByTheWholeTarget() {
        const TProcessArguments Processes = {{"ssh", "bob@hostile"}, {"sshpass", "-e", "ssh", "ann@h"}};
        QVERIFY(!HasSSHSession(Processes, Server("host", "bob")));
        QVERIFY(HasSSHSession(Processes, Server("hostile", "bob")));
        TServerStatus ThroughSSHPass = Server("h", "ann");
        QVERIFY(HasSSHSession(Processes, ThroughSSHPass));
        ThroughSSHPass.SSHPasswordFlag = true;
        QVERIFY(HasSSHSession(Processes, ThroughSSHPass));
        QVERIFY(!HasSSHSession({}, ThroughSSHPass));
    }

    // A session opened without a user name names the host alone; the application then gives the
    // name of its own account, which is the account whose processes are looked at. Any other
    // user's session to the host is still told apart.
    void sessionsWithoutAUserName_data() {
        QTest::addColumn<QByteArray>("User");
        QTest::addColumn<QString>("ClientAccount");
        QTest::addColumn<bool>("Found");
        QTest::newRow("own account") << QByteArray("me") << "me" << true;
        QTest::newRow("another user") << QByteArray("bob") << "me" << false;
        QTest::newRow("account not known") << QByteArray("me") << "" << false;
    }
    void sessionsWithoutAUserName() {
        QFETCH(QByteArray, User);
        QFETCH(QString, ClientAccount);
        QFETCH(bool, Found);
        const TProcessArguments Processes = {{"/usr/bin/ssh", "-p", "22", "--", "nas"}};
        QCOMPARE(HasSSHSession(Processes, Server("nas", User), ClientAccount), Found);
        QCOMPARE(HasSSHSession({{"ssh", "--", User + "@nas"}}, Server("nas", User), ClientAccount), true);
    }

    // An IPv6 literal reaches ssh bare, however the share stores it.
    void sessionsAtIPv6Literals() {
        const TProcessArguments Processes = {{"ssh", "--", "bob@fe80::1"}};
        QVERIFY(HasSSHSession(Processes, Server("fe80::1", "bob")));
        QVERIFY(HasSSHSession(Processes, Server("[fe80::1]", "bob")));
        QVERIFY(!HasSSHSession(Processes, Server("[fe80::2]", "bob")));
    }

    void clientAccountIsTheClientsName() {
        const passwd* Account = ::getpwuid(::getuid());
        QVERIFY(Account);
        QCOMPARE(SystemServerChecks(::getuid()).ClientAccount, QString::fromLocal8Bit(Account->pw_name));
    }
};

QTEST_GUILESS_MAIN(TestServerWatch)
#include "test_serverwatch.moc"
