// The helper's own echo requests, sent for real inside a network of this test's own: what
// answers and what does not, names from a hosts file of the test's own, servers that are away in
// numbers, and replies that are not the helper's.
#include "echocheck.h"
#include "echoprobe.h"
#include "fakechecks.h"
#include "nameresolver.h"
#include "processrunner.h"
#include "serverwatch.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A link whose other end has no address: nobody there answers, and the kernel asks in vain for
// the hardware address of each host on it.
const QByteArray SilentNetwork = "169.254.80.";

bool Ip(const QStringList& Arguments) {
    const TProcessResult R = RunProcess(QStringLiteral("ip"), Arguments, 20000);
    if (!R.Succeeded())
        qWarning("ip %s: %s", qPrintable(Arguments.join(QLatin1Char(' '))), R.ErrorText.toUtf8().constData());
    return R.Succeeded();
}

bool WriteSetting(const char* Path, const QByteArray& Value) {
    QFile File{QLatin1String(Path)};
    return File.open(QIODevice::WriteOnly) && File.write(Value) == Value.size();
}

TServerStatus Server(const QByteArray& Address) {
    TServerStatus S;
    S.Address = Address;
    S.Status = "NEW";
    return S;
}

// One pass that waits as the helper's loop does, without a message port; the most requests under
// way at once go to MostUnderWay, the number of waits that may sleep to Sleeps.
void Pass(THelperState& State, const TServerChecks& Checks, const TEchoProber& Prober,
          int* MostUnderWay = nullptr, int* Sleeps = nullptr) {
    UpdateServerStatuses(State, State.ForceRecheck, Checks,
                         [&](const std::vector<int>& Fds, qint64 TimeoutMs) {
                             if (MostUnderWay)
                                 *MostUnderWay = std::max(*MostUnderWay, Prober.Outstanding());
                             if (Sleeps && TimeoutMs != 0)
                                 ++*Sleeps;
                             std::vector<pollfd> Polled;
                             for (const int Fd : Fds)
                                 Polled.push_back({Fd, POLLIN, 0});
                             ::poll(Polled.data(), Polled.size(), int(TimeoutMs < 0 ? 60000 : TimeoutMs));
                         });
}

// The echo message of an ICMP packet as a raw socket receives it (after the IP header).
QByteArray MessageOf(const QByteArray& Packet) {
    if (Packet.size() < 20)
        return QByteArray();
    return Packet.mid((Packet[0] & 0x0F) * 4);
}

quint16 Checksum(const QByteArray& Data) {
    quint32 Sum = 0;
    for (qsizetype I = 0; I + 1 < Data.size(); I += 2)
        Sum += quint32(quint8(Data[I])) << 8 | quint8(Data[I + 1]);
    if (Data.size() % 2)
        Sum += quint32(quint8(Data.back())) << 8;
    while (Sum >> 16)
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return quint16(~Sum);
}

// Fills in the checksum of an ICMP message, or of an ICMPv6 message, which covers the addresses
// too (Pseudo, the header that goes before it in the sum).
void SetChecksum(QByteArray& Message, const QByteArray& Pseudo = QByteArray()) {
    Message[2] = Message[3] = 0;
    const quint16 Sum = Checksum(Pseudo + Message);
    Message[2] = char(Sum >> 8);
    Message[3] = char(Sum & 0xFF);
}

QByteArray AddressBytes(int Family, const QByteArray& Text) {
    QByteArray Bytes(Family == AF_INET ? 4 : 16, '\0');
    if (::inet_pton(Family, Text.constData(), Bytes.data()) != 1)
        qWarning("not an address: %s", Text.constData());
    return Bytes;
}

// A whole IPv4 packet around Message, so that its sender can be chosen; with Options, the header
// carries four bytes of options. The kernel fills in the header's length and checksum.
QByteArray IPv4Packet(const QByteArray& From, const QByteArray& To, QByteArray Message, bool Options) {
    SetChecksum(Message);
    QByteArray Packet(20, '\0');
    Packet[0] = char(Options ? 0x46 : 0x45);
    Packet[8] = 64;
    Packet[9] = char(IPPROTO_ICMP);
    Packet.replace(12, 4, AddressBytes(AF_INET, From));
    Packet.replace(16, 4, AddressBytes(AF_INET, To));
    if (Options)
        Packet += QByteArray("\x01\x01\x01\x00", 4);
    return Packet + Message;
}

// A whole IPv6 packet around the ICMPv6 Message.
QByteArray IPv6Packet(const QByteArray& From, const QByteArray& To, QByteArray Message) {
    const QByteArray Source = AddressBytes(AF_INET6, From), Target = AddressBytes(AF_INET6, To);
    QByteArray Length(4, '\0');
    Length[2] = char(Message.size() >> 8);
    Length[3] = char(Message.size() & 0xFF);
    SetChecksum(Message, Source + Target + Length + QByteArray("\0\0\0", 3) + char(IPPROTO_ICMPV6));
    QByteArray Packet(8, '\0');
    Packet[0] = 0x60;
    Packet[4] = Length[2];
    Packet[5] = Length[3];
    Packet[6] = char(IPPROTO_ICMPV6);
    Packet[7] = 64;
    return Packet + Source + Target + Message;
}

bool Send(int Socket, const TNetAddress& To, const QByteArray& Packet) {
    return ::sendto(Socket, Packet.constData(), size_t(Packet.size()), 0, To.Address(), To.Length) ==
           ssize_t(Packet.size());
}

// What the test makes of a request to answer it.
enum TForgery {
    Genuine,
    WithOptions,
    OtherIdentifier,
    OtherSequence,
    OtherContents,
    AnotherRequestsContents,
    OtherSource,
    EchoRequest,
    Damaged,
    CutShort,
};

// The host ignores echo requests of Family for as long as it lives.
class TEchoesIgnored {
public:
    explicit TEchoesIgnored(int Family)
        : FPath(Family == AF_INET ? "/proc/sys/net/ipv4/icmp_echo_ignore_all"
                                  : "/proc/sys/net/ipv6/icmp/echo_ignore_all"),
          FInPlace(WriteSetting(FPath, "1")) {}
    ~TEchoesIgnored() { WriteSetting(FPath, "0"); }
    bool InPlace() const { return FInPlace; }

private:
    const char* FPath;
    bool FInPlace;
};

// Sees every echo message of Family that arrives here, the prober's requests and the test's
// forgeries, as ICMP or ICMPv6 messages.
class TWitness {
public:
    explicit TWitness(int Family)
        : Fd(::socket(Family, SOCK_RAW | SOCK_CLOEXEC,
                      Family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6))),
          FFour(Family == AF_INET) {
        if (Fd >= 0 && !FFour) {
            icmp6_filter Filter;
            ICMP6_FILTER_SETBLOCKALL(&Filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &Filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &Filter);
            ::setsockopt(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter);
        }
    }
    ~TWitness() {
        if (Fd >= 0)
            ::close(Fd);
    }
    TWitness(const TWitness&) = delete;
    TWitness& operator=(const TWitness&) = delete;

    // The next message of Type; '' when none came within ten seconds.
    QByteArray NextOfType(quint8 Type) {
        return Next(
            [Type](const QByteArray& Message) { return !Message.isEmpty() && quint8(Message[0]) == Type; });
    }
    // True once Message has arrived, within ten seconds.
    bool Sees(const QByteArray& Message) {
        return !Next([&Message](const QByteArray& Seen) { return Seen == Message; }).isEmpty();
    }

    const int Fd;

private:
    QByteArray Next(const std::function<bool(const QByteArray&)>& Wanted) {
        QDeadlineTimer Deadline(10000);
        while (!Deadline.hasExpired()) {
            pollfd Wait{Fd, POLLIN, 0};
            if (::poll(&Wait, 1, int(Deadline.remainingTime())) != 1)
                continue;
            QByteArray Buffer(2048, '\0');
            const ssize_t N = ::recv(Fd, Buffer.data(), size_t(Buffer.size()), 0);
            if (N <= 0)
                continue;
            Buffer.truncate(N);
            const QByteArray Message = FFour ? MessageOf(Buffer) : Buffer;
            if (Wanted(Message))
                return Message;
        }
        return QByteArray();
    }

    const bool FFour;
};

} // namespace

class TestEchoChecks : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    std::vector<std::unique_ptr<TestSupport::TFileStandIn>> FStandIns;

    bool PutInPlace(const QString& Name, const QByteArray& Content, const QString& Target) {
        FStandIns.push_back(
            std::make_unique<TestSupport::TFileStandIn>(Target, FDir.filePath(Name), Content));
        if (!FStandIns.back()->ErrorText().isEmpty())
            qWarning("%s", qPrintable(FStandIns.back()->ErrorText()));
        return FStandIns.back()->ErrorText().isEmpty();
    }

    std::shared_ptr<TEchoProber> OpenProber() {
        QString Why;
        std::shared_ptr<TEchoProber> Prober = TEchoProber::Open(&Why);
        if (!Prober)
            qWarning("%s", qPrintable(Why));
        return Prober;
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(::geteuid() == 0,
                        QStringLiteral("raw sockets and a network of the test's own need root"));
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("ip")).isEmpty(),
                        QStringLiteral("ip is missing"));
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET)");
        QVERIFY(
            Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}));
        QVERIFY(Ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("drve0"),
                    QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                    QStringLiteral("name"), QStringLiteral("drve1")}));
        QVERIFY(
            Ip({QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(SilentNetwork + "1/24"),
                QStringLiteral("dev"), QStringLiteral("drve0")}));
        QVERIFY(Ip(
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("drve1"), QStringLiteral("up")}));
        QVERIFY(Ip(
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("drve0"), QStringLiteral("up")}));
        // The mount namespace is the test's own: the machine's files are not touched. Names that
        // the hosts file lacks go to a name server address where nothing listens, and fail at once.
        QVERIFY(FDir.isValid());
        QVERIFY(PutInPlace(QStringLiteral("hosts"),
                           "127.0.0.1 localhost\n127.0.0.7 drovana-nas.test\n::1 drovana-six.test\n" +
                               SilentNetwork + "30 drovana-far.test\n",
                           QStringLiteral("/etc/hosts")));
        QVERIFY(PutInPlace(QStringLiteral("resolv.conf"), "nameserver 127.0.0.1\n",
                           QStringLiteral("/etc/resolv.conf")));
    }

    void cleanupTestCase() {
        FStandIns.clear();
        Ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("drve0")});
    }

    // Every server of the list is asked at once, and only those that reply count as online: by
    // address or by a name the hosts file gives, over IPv4 and IPv6.
    void onlyServersThatReplyAreOnline() {
        const std::shared_ptr<TEchoProber> Prober = OpenProber();
        QVERIFY(Prober);
        const TServerChecks Checks = EchoServerChecks(Prober, std::make_shared<TNameResolver>());
        THelperState State;
        const QList<QPair<QByteArray, QByteArray>> Expected = {
            {"127.0.0.1", "ONLINE"},
            {"::1", "ONLINE"},
            {SilentNetwork + "20", "OFFLINE"},
            // No route leads there.
            {"169.254.99.1", "OFFLINE"},
            {"drovana-nas.test", "ONLINE"},
            {"drovana-six.test", "ONLINE"},
            // The name's address is what is asked, and nobody answers there.
            {"drovana-far.test", "OFFLINE"},
            {"drovana-missing.test", "OFFLINE"},
            {"-c", "OFFLINE"},
        };
        QList<QByteArray> Statuses;
        for (const auto& [Address, Status] : Expected) {
            State.WatchList << Server(Address);
            Statuses << Status;
        }
        Pass(State, Checks, *Prober);
        QCOMPARE(StatusesOf(State), Statuses);
        // Nothing is left waiting once the pass is over.
        QCOMPARE(Prober->Outstanding(), 0);
    }

    // A name server that takes queries and never answers, as one that went away behind a link
    // that is up: each lookup of a name the hosts file lacks then hangs for the resolver's whole
    // time-out. Servers named after eight such names are looked up and found online in the first
    // pass all the same, and the hung names, asked pass after pass, are not looked up again while
    // their lookups last.
    void hungNameLookupsHoldUpNoOtherServer() {
        const int Silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(Silent >= 0);
        auto CloseSilent = qScopeGuard([Silent] { ::close(Silent); });
        sockaddr_in At{};
        At.sin_family = AF_INET;
        At.sin_port = htons(53);
        At.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(Silent, reinterpret_cast<const sockaddr*>(&At), sizeof At), 0);
        // Longer than the test: the hung lookups outlast the passes.
        TestSupport::TFileStandIn SilentResolver(QStringLiteral("/etc/resolv.conf"),
                                                 FDir.filePath("resolv-silent.conf"),
                                                 "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
        QCOMPARE(SilentResolver.ErrorText(), QString());

        const std::shared_ptr<TEchoProber> Prober = OpenProber();
        QVERIFY(Prober);
        const TServerChecks Checks = EchoServerChecks(Prober, std::make_shared<TNameResolver>());
        THelperState State;
        QList<QByteArray> Expected;
        for (int I = 1; I <= 8; ++I) {
            State.WatchList << Server("drovana-hung-" + QByteArray::number(I) + ".test");
            Expected << "OFFLINE";
        }
        State.WatchList << Server("drovana-nas.test") << Server("drovana-six.test");
        Expected << "ONLINE"
                 << "ONLINE";
        Pass(State, Checks, *Prober);
        QCOMPARE(StatusesOf(State), Expected);

        const int Threads = TestSupport::ThreadCount();
        for (int I = 0; I < 3; ++I) {
            State.ForceRecheck = true;
            Pass(State, Checks, *Prober);
            QCOMPARE(StatusesOf(State), Expected);
        }
        QCOMPARE(TestSupport::ThreadCount(), Threads);
    }

    // A hundred and twenty servers away at once: all asked together in one pass that wakes a few
    // times rather than once for each, and the one that comes back is online in the next.
    void manyAwayAndOneComesBack() {
        const std::shared_ptr<TEchoProber> Prober = OpenProber();
        QVERIFY(Prober);
        const TServerChecks Checks = EchoServerChecks(Prober, std::make_shared<TNameResolver>());
        THelperState State;
        for (int I = 100; I < 220; ++I)
            State.WatchList << Server(SilentNetwork + QByteArray::number(I));
        int MostUnderWay = 0, Sleeps = 0;
        Pass(State, Checks, *Prober, &MostUnderWay, &Sleeps);
        QCOMPARE(StatusesOf(State), QList<QByteArray>(120, "OFFLINE"));
        QCOMPARE(MostUnderWay, 120);
        // One for the deadline the requests share; more only where the machine stalled the pass
        // between requests.
        QVERIFY2(Sleeps >= 1 && Sleeps <= 5, qPrintable(QString::number(Sleeps)));

        // It comes back: the address is now this host's own.
        QVERIFY(
            Ip({QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(SilentNetwork + "150/32"),
                QStringLiteral("dev"), QStringLiteral("drve0")}));
        Pass(State, Checks, *Prober);
        QList<QByteArray> Expected(120, "OFFLINE");
        Expected[50] = "ONLINE";
        QCOMPARE(StatusesOf(State), Expected);
        QVERIFY(
            Ip({QStringLiteral("addr"), QStringLiteral("del"), QString::fromLatin1(SilentNetwork + "150/32"),
                QStringLiteral("dev"), QStringLiteral("drve0")}));
    }

    // The host does not answer echo requests here, and the test answers the prober's requests
    // itself, over IPv4 and IPv6: a copy of a request made into a reply counts (behind IP options
    // too), while one that carries another identifier, sequence number or contents, the contents of
    // another request, one from another address, an echo request, a damaged packet and one cut
    // short count for nothing. (The kernel itself drops ICMPv6 packets whose checksum is wrong.)
    void hostileRepliesCountForNothing_data() {
        QTest::addColumn<int>("Family");
        QTest::addColumn<int>("Forgery");
        QTest::addColumn<bool>("Counts");
        const struct {
            const char* Name;
            TForgery Forgery;
            bool Counts;
            bool IPv4Only;
        } Rows[] = {
            {"genuine", Genuine, true, false},
            {"behind IP options", WithOptions, true, true},
            {"other identifier", OtherIdentifier, false, false},
            {"other sequence number", OtherSequence, false, false},
            {"other contents", OtherContents, false, false},
            {"another request's contents", AnotherRequestsContents, false, false},
            {"other source", OtherSource, false, false},
            {"echo request", EchoRequest, false, false},
            {"damaged", Damaged, false, true},
            {"cut short", CutShort, false, false},
        };
        for (const auto& Row : Rows) {
            QTest::addRow("IPv4 %s", Row.Name) << int(AF_INET) << int(Row.Forgery) << Row.Counts;
            if (!Row.IPv4Only)
                QTest::addRow("IPv6 %s", Row.Name) << int(AF_INET6) << int(Row.Forgery) << Row.Counts;
        }
    }
    void hostileRepliesCountForNothing() {
        QFETCH(int, Family);
        QFETCH(int, Forgery);
        QFETCH(bool, Counts);
        const bool Four = Family == AF_INET;
        TEchoesIgnored Ignored(Family);
        QVERIFY(Ignored.InPlace());
        const std::shared_ptr<TEchoProber> Prober = OpenProber();
        QVERIFY(Prober);
        TWitness Witness(Family);
        QVERIFY(Witness.Fd >= 0);
        const int Forger = ::socket(Family, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        QVERIFY(Forger >= 0);
        auto CloseForger = qScopeGuard([Forger] { ::close(Forger); });

        const TNetAddress Loopback = *ParseNumericAddress(Four ? "127.0.0.1" : "::1");
        const quint8 RequestType = Four ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
        const quint8 ReplyType = Four ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
        const quint64 Key = Prober->Send(Loopback);
        QVERIFY(Key != 0);
        const QByteArray Request = Witness.NextOfType(RequestType);
        QVERIFY(!Request.isEmpty());
        QVERIFY(Prober->Send(Loopback) != 0);
        const QByteArray OtherRequest = Witness.NextOfType(RequestType);
        QVERIFY(!OtherRequest.isEmpty());
        // The contents are the request's own.
        QVERIFY(Request.mid(8) != OtherRequest.mid(8));

        QByteArray Message = Request;
        Message[0] = char(Forgery == EchoRequest ? RequestType : ReplyType);
        if (Forgery == OtherIdentifier)
            Message[5] = char(Message[5] ^ 1);
        if (Forgery == OtherSequence)
            Message[7] = char(Message[7] ^ 1);
        if (Forgery == OtherContents)
            Message[Message.size() - 9] = char(Message[Message.size() - 9] ^ 1);
        if (Forgery == AnotherRequestsContents)
            Message.replace(8, 8, OtherRequest.mid(8, 8));
        if (Forgery == CutShort)
            Message.chop(1);
        const QByteArray From =
            Forgery == OtherSource ? QByteArray(Four ? "127.0.0.2" : "fd00::2") : Loopback.ToText();
        const QByteArray Packet = Four ? IPv4Packet(From, "127.0.0.1", Message, Forgery == WithOptions)
                                       : IPv6Packet(From, "::1", Message);
        // The checksum as the packet carries it, damaged after the fact.
        Message = Four ? MessageOf(Packet) : Packet.mid(40);
        if (Forgery == Damaged) {
            Message[3] = char(Message[3] ^ 0x10);
            QByteArray Damaged = Packet;
            Damaged.replace(Damaged.size() - Message.size(), Message.size(), Message);
            QVERIFY(Send(Forger, Loopback, Damaged));
        } else {
            QVERIFY(Send(Forger, Loopback, Packet));
        }
        // Once the witness has it, so has the prober's socket, unless its filter turned it away.
        QVERIFY(Witness.Sees(Message));
        Prober->Receive();
        QCOMPARE(Prober->Answered(Key), Counts);
    }
};

QTEST_GUILESS_MAIN(TestEchoChecks)
#include "test_echochecks.moc"
