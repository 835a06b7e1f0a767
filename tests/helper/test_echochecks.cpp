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

#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cstring>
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
// way at once go to MostUnderWay.
void Pass(THelperState& State, const TServerChecks& Checks, const TEchoProber& Prober,
          int* MostUnderWay = nullptr) {
    UpdateServerStatuses(State, State.ForceRecheck, Checks,
                         [&](const std::vector<int>& Fds, qint64 TimeoutMs) {
                             if (MostUnderWay)
                                 *MostUnderWay = std::max(*MostUnderWay, Prober.Outstanding());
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

void SetChecksum(QByteArray& Message) {
    Message[2] = Message[3] = 0;
    const quint16 Sum = Checksum(Message);
    Message[2] = char(Sum >> 8);
    Message[3] = char(Sum & 0xFF);
}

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

    // A hundred and twenty servers away at once: all asked together in one pass, and the one that
    // comes back is online in the next.
    void manyAwayAndOneComesBack() {
        const std::shared_ptr<TEchoProber> Prober = OpenProber();
        QVERIFY(Prober);
        const TServerChecks Checks = EchoServerChecks(Prober, std::make_shared<TNameResolver>());
        THelperState State;
        for (int I = 100; I < 220; ++I)
            State.WatchList << Server(SilentNetwork + QByteArray::number(I));
        int MostUnderWay = 0;
        Pass(State, Checks, *Prober, &MostUnderWay);
        QCOMPARE(StatusesOf(State), QList<QByteArray>(120, "OFFLINE"));
        QCOMPARE(MostUnderWay, 120);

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

    // This host ignores echo requests here, and the test answers the prober's requests itself: a
    // copy of a request made into a reply counts, while a reply that another program's identifier
    // carries, one whose contents differ, one from another address, an echo request and a damaged
    // packet count for nothing.
    void repliesThatAreNotOursCountForNothing() {
        QVERIFY(WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        const std::shared_ptr<TEchoProber> Prober = OpenProber();
        QVERIFY(Prober);
        // Sees every ICMP packet that arrives here, the prober's requests and the test's forgeries.
        const int Witness = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        QVERIFY(Witness >= 0);
        const int Forger = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        QVERIFY(Forger >= 0);
        auto NextPacket = [Witness]() -> QByteArray {
            pollfd Wait{Witness, POLLIN, 0};
            if (::poll(&Wait, 1, 10000) != 1)
                return QByteArray();
            QByteArray Buffer(2048, '\0');
            const ssize_t N = ::recv(Witness, Buffer.data(), size_t(Buffer.size()), 0);
            return N > 0 ? Buffer.left(N) : QByteArray();
        };

        TNetAddress Loopback = *ParseNumericAddress("127.0.0.1");
        enum { Genuine, OtherIdentifier, OtherContents, OtherSource, EchoRequest, Damaged, Kinds };
        quint64 Keys[Kinds];
        QByteArray Requests[Kinds];
        for (int Kind = 0; Kind < Kinds; ++Kind) {
            Keys[Kind] = Prober->Send(Loopback);
            QVERIFY(Keys[Kind] != 0);
            Requests[Kind] = MessageOf(NextPacket());
            QVERIFY(!Requests[Kind].isEmpty());
            QCOMPARE(quint8(Requests[Kind].at(0)), quint8(ICMP_ECHO));
        }
        for (int Kind = 0; Kind < Kinds; ++Kind) {
            QByteArray Message = Requests[Kind];
            Message[0] = char(Kind == EchoRequest ? ICMP_ECHO : ICMP_ECHOREPLY);
            if (Kind == OtherIdentifier)
                Message[5] = char(Message[5] ^ 1);
            if (Kind == OtherContents)
                Message[Message.size() - 9] = char(Message[Message.size() - 9] ^ 1);
            SetChecksum(Message);
            if (Kind == Damaged)
                Message[3] = char(Message[3] ^ 0x10);
            // A whole IP packet, so that the sender's address can be chosen; the kernel fills in the
            // header's length and checksum.
            QByteArray Packet(20, '\0');
            Packet[0] = 0x45;
            Packet[8] = 64;
            Packet[9] = char(IPPROTO_ICMP);
            const in_addr_t From = inet_addr(Kind == OtherSource ? "127.0.0.2" : "127.0.0.1");
            const in_addr_t To = inet_addr("127.0.0.1");
            std::memcpy(Packet.data() + 12, &From, 4);
            std::memcpy(Packet.data() + 16, &To, 4);
            Packet += Message;
            QCOMPARE(::sendto(Forger, Packet.constData(), size_t(Packet.size()), 0, Loopback.Address(),
                              Loopback.Length),
                     ssize_t(Packet.size()));
            // Once the witness has it, so has the prober's socket, unless its filter turned it away.
            QCOMPARE(MessageOf(NextPacket()), Message);
        }
        Prober->Receive();
        QVERIFY(Prober->Answered(Keys[Genuine]));
        for (int Kind = OtherIdentifier; Kind < Kinds; ++Kind)
            QVERIFY2(!Prober->Answered(Keys[Kind]), qPrintable(QString::number(Kind)));
        ::close(Witness);
        ::close(Forger);
        QVERIFY(WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0"));
    }
};

QTEST_GUILESS_MAIN(TestEchoChecks)
#include "test_echochecks.moc"
