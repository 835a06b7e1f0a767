// The nl80211 channel under the scan report, with a stand-in for the kernel on a netlink socket of
// its own: the channel's requests go to it, and it answers in the kernel's wire format (generic
// netlink family lookup, interface and scan-result dumps, acknowledgements and errors) and sends
// the scan events to the channel's event socket. No Wi-Fi device is needed.
#include "nl80211channel.h"
#include "nl80211replies.h"
#include "testsupport.h"
#include "wavelist.h"

#include <QMutex>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Nl80211Replies;

namespace {

constexpr uint16_t FamilyId = 0x30;
// The scan group is said to be that of the generic netlink controller's notifications, a group
// every system has: the channel can join it.
constexpr uint32_t ScanGroup = GENL_ID_CTRL;
constexpr uint32_t OtherInterface = 99;

TBytes Bytes(const void* Data, size_t Size) {
    return TBytes(static_cast<const char*>(Data), Size);
}

TBytes GenericMessage(uint16_t Type, uint16_t Flags, const nlmsghdr& Request, uint8_t Command,
                      const TBytes& Attributes) {
    nlmsghdr Header{};
    Header.nlmsg_len = uint32_t(NLMSG_HDRLEN + GENL_HDRLEN + Attributes.size());
    Header.nlmsg_type = Type;
    Header.nlmsg_flags = Flags;
    Header.nlmsg_seq = Request.nlmsg_seq;
    Header.nlmsg_pid = Request.nlmsg_pid;
    genlmsghdr Generic{};
    Generic.cmd = Command;
    Generic.version = 1;
    return Bytes(&Header, sizeof Header) + Bytes(&Generic, sizeof Generic) + Attributes;
}

// An acknowledgement (Error 0) or an error reply to Request.
TBytes ErrorMessage(const nlmsghdr& Request, int Error) {
    nlmsghdr Header{};
    Header.nlmsg_len = uint32_t(NLMSG_HDRLEN + sizeof(nlmsgerr));
    Header.nlmsg_type = NLMSG_ERROR;
    Header.nlmsg_seq = Request.nlmsg_seq;
    Header.nlmsg_pid = Request.nlmsg_pid;
    nlmsgerr Body{};
    Body.error = Error;
    Body.msg = Request;
    return Bytes(&Header, sizeof Header) + Bytes(&Body, sizeof Body);
}

TBytes DoneMessage(const nlmsghdr& Request) {
    nlmsghdr Header{};
    Header.nlmsg_len = uint32_t(NLMSG_HDRLEN + sizeof(int));
    Header.nlmsg_type = NLMSG_DONE;
    Header.nlmsg_flags = NLM_F_MULTI;
    Header.nlmsg_seq = Request.nlmsg_seq;
    Header.nlmsg_pid = Request.nlmsg_pid;
    const int Zero = 0;
    return Bytes(&Header, sizeof Header) + Bytes(&Zero, sizeof Zero);
}

// The attributes of a generic netlink message, by type (the last of each type).
std::map<uint16_t, TBytes> AttributesOf(const nlmsghdr* Header) {
    std::map<uint16_t, TBytes> Found;
    const char* At = reinterpret_cast<const char*>(Header) + NLMSG_HDRLEN + GENL_HDRLEN;
    const char* End = reinterpret_cast<const char*>(Header) + Header->nlmsg_len;
    while (At + NLA_HDRLEN <= End) {
        nlattr Attribute;
        std::memcpy(&Attribute, At, sizeof Attribute);
        if (Attribute.nla_len < NLA_HDRLEN || At + Attribute.nla_len > End)
            break;
        Found[Attribute.nla_type & NLA_TYPE_MASK] = TBytes(At + NLA_HDRLEN, Attribute.nla_len - NLA_HDRLEN);
        At += NLA_ALIGN(Attribute.nla_len);
    }
    return Found;
}

// How the stand-in answers.
struct TScript {
    // The answer to a scan request: 0, or a negative errno.
    int TriggerError = 0;
    // The events sent after the scan request, each a command and an interface, a pause before
    // each.
    std::vector<std::pair<uint8_t, uint32_t>> Events;
    // So many scan-result dumps are marked as changed while they were read, and hold a network
    // twice.
    int InterruptedDumps = 0;
};

class TFakeKernel {
public:
    TFakeKernel(TScript Script, uint32_t IfIndex) : FScript(std::move(Script)), FIfIndex(IfIndex) {
        FSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
        sockaddr_nl Address{};
        Address.nl_family = AF_NETLINK;
        socklen_t Size = sizeof Address;
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
            return;
        FPort = Address.nl_pid;
        FThread = std::thread([this] { Serve(); });
    }
    ~TFakeKernel() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FEventThread.joinable())
            FEventThread.join();
        if (FSocket >= 0)
            ::close(FSocket);
    }
    uint32_t Port() const { return FPort; }
    // What it was asked and what it sent of its own, in order.
    QStringList Log() {
        const QMutexLocker Lock(&FMutex);
        return FLog;
    }

private:
    void Note(const QString& Line) {
        const QMutexLocker Lock(&FMutex);
        FLog << Line;
    }

    void Send(uint32_t To, const TBytes& Message) {
        sockaddr_nl Address{};
        Address.nl_family = AF_NETLINK;
        Address.nl_pid = To;
        ::sendto(FSocket, Message.data(), Message.size(), 0, reinterpret_cast<sockaddr*>(&Address),
                 sizeof Address);
    }

    void Serve() {
        alignas(nlmsghdr) char Buffer[65536];
        while (!FStop) {
            pollfd Poll{FSocket, POLLIN, 0};
            if (::poll(&Poll, 1, 50) <= 0)
                continue;
            sockaddr_nl From{};
            socklen_t FromSize = sizeof From;
            const ssize_t Size =
                ::recvfrom(FSocket, Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr*>(&From), &FromSize);
            int Left = int(Size);
            for (auto* Header = reinterpret_cast<nlmsghdr*>(Buffer); NLMSG_OK(Header, Left);
                 Header = NLMSG_NEXT(Header, Left))
                Answer(From.nl_pid, *Header);
        }
    }

    void Answer(uint32_t To, const nlmsghdr& Request) {
        const auto* Generic = reinterpret_cast<const genlmsghdr*>(NLMSG_DATA(&Request));
        const std::map<uint16_t, TBytes> Attributes = AttributesOf(&Request);
        if (Request.nlmsg_type == GENL_ID_CTRL && Generic->cmd == CTRL_CMD_GETFAMILY) {
            const TBytes Group = Attribute(CTRL_ATTR_MCAST_GRP_NAME, TBytes("scan") + '\0') +
                                 U32(CTRL_ATTR_MCAST_GRP_ID, ScanGroup);
            Send(To, GenericMessage(GENL_ID_CTRL, 0, Request, CTRL_CMD_NEWFAMILY,
                                    Attribute(CTRL_ATTR_FAMILY_ID, Value(FamilyId)) +
                                        Attribute(CTRL_ATTR_FAMILY_NAME, TBytes("nl80211") + '\0') +
                                        U32(CTRL_ATTR_VERSION, 1) + U32(CTRL_ATTR_HDRSIZE, 0) +
                                        U32(CTRL_ATTR_MAXATTR, NL80211_ATTR_MAX) +
                                        Nested(CTRL_ATTR_MCAST_GROUPS, Nested(1, Group))));
            if (Request.nlmsg_flags & NLM_F_ACK)
                Send(To, ErrorMessage(Request, 0));
            return;
        }
        if (Request.nlmsg_type != FamilyId) {
            Send(To, ErrorMessage(Request, -EOPNOTSUPP));
            return;
        }
        const bool OnTheInterface =
            Attributes.count(NL80211_ATTR_IFINDEX) && Attributes.at(NL80211_ATTR_IFINDEX) == Value(FIfIndex);
        switch (Generic->cmd) {
        case NL80211_CMD_GET_INTERFACE:
            Note(QStringLiteral("interfaces"));
            Send(To,
                 GenericMessage(FamilyId, NLM_F_MULTI, Request, NL80211_CMD_NEW_INTERFACE,
                                InterfaceReply(FIfIndex, NL80211_IFTYPE_STATION, "wlan0", TBytes("Home"))));
            Send(To, DoneMessage(Request));
            return;
        case NL80211_CMD_TRIGGER_SCAN: {
            // Every network is asked: one empty name among the names to look for.
            const bool Wildcard = Attributes.count(NL80211_ATTR_SCAN_SSIDS) &&
                                  Attributes.at(NL80211_ATTR_SCAN_SSIDS) == Attribute(1, TBytes());
            Note(QStringLiteral("trigger") + (OnTheInterface ? QString() : QStringLiteral(" elsewhere")) +
                 (Wildcard ? QStringLiteral(", every network") : QString()));
            Send(To, ErrorMessage(Request, FScript.TriggerError));
            if (FScript.TriggerError != 0 && FScript.TriggerError != -EBUSY)
                return;
            // The scan's events come on their own time, while requests are answered.
            FEventThread = std::thread([this, To] {
                // As the kernel numbers what it sends of its own accord: sequence 0, port 0.
                const nlmsghdr KernelEvent{};
                for (const auto& [Command, IfIndex] : FScript.Events) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    // Noted before it is sent: what the channel does once it has it comes after.
                    Note(QString::fromLatin1(Command == NL80211_CMD_NEW_SCAN_RESULTS ? "results of %1"
                                                                                     : "aborted on %1")
                             .arg(IfIndex == FIfIndex ? QStringLiteral("it") : QStringLiteral("another")));
                    // The channel's other socket, the one that listens for the scan's end.
                    for (const sockaddr_nl& Socket :
                         TestSupport::NetlinkSocketsOfThisProcess(NETLINK_GENERIC))
                        if (Socket.nl_pid != FPort && Socket.nl_pid != To)
                            Send(Socket.nl_pid, GenericMessage(FamilyId, 0, KernelEvent, Command,
                                                               U32(NL80211_ATTR_IFINDEX, IfIndex)));
                }
            });
            return;
        }
        case NL80211_CMD_GET_SCAN: {
            Note(QStringLiteral("results") + (OnTheInterface ? QString() : QStringLiteral(" elsewhere")));
            const bool Interrupted = FScript.InterruptedDumps-- > 0;
            const uint16_t Flags = NLM_F_MULTI | (Interrupted ? NLM_F_DUMP_INTR : 0);
            std::vector<TBytes> Replies = {
                ScanReply(Network(SsidElement("Cafe") + RatesElement() + RsnElement(2),
                                  CapabilityEss | CapabilityPrivacy, 2412, -5000),
                          FIfIndex),
                ScanReply(Network(SsidElement("Open") + RatesElement(), CapabilityEss, 5180, -7000),
                          FIfIndex)};
            if (Interrupted)
                Replies.push_back(Replies.front());
            for (const TBytes& Reply : Replies)
                Send(To, GenericMessage(FamilyId, Flags, Request, NL80211_CMD_NEW_SCAN_RESULTS, Reply));
            Send(To, DoneMessage(Request));
            return;
        }
        default:
            Send(To, ErrorMessage(Request, -EOPNOTSUPP));
        }
    }

    TScript FScript;
    uint32_t FIfIndex;
    int FSocket = -1;
    uint32_t FPort = 0;
    std::atomic<bool> FStop{false};
    QMutex FMutex;
    QStringList FLog;
    std::thread FThread;
    std::thread FEventThread;
};

const QByteArray Listed = "[Interface: wlan0]\n"
                          "[CurrentAP: Home]\n"
                          "[AccessPoints: 2]\n"
                          "[SSID=Cafe] [RSSI=-50] [CHANNEL=1] [SECURE=1]\n"
                          "[SSID=Open] [RSSI=-70] [CHANNEL=36] [SECURE=0]\n";

} // namespace

class TestNl80211Channel : public QObject {
    Q_OBJECT

private slots:
    void scan_data() {
        QTest::addColumn<int>("TriggerError");
        QTest::addColumn<QList<int>>("Events");
        QTest::addColumn<int>("InterruptedDumps");
        QTest::addColumn<QByteArray>("Report");
        QTest::addColumn<QStringList>("Log");
        const int Results = NL80211_CMD_NEW_SCAN_RESULTS;
        const int Aborted = NL80211_CMD_SCAN_ABORTED;
        // Events: command and 1 for the scanned interface, 0 for another.
        QTest::newRow("scan asked for and awaited")
            << 0 << QList<int>{Results, 0, Results, 1} << 0 << Listed
            << QStringList{"interfaces", "trigger, every network", "results of another", "results of it",
                           "results"};
        QTest::newRow("scan aborted") << 0 << QList<int>{Aborted, 1} << 0
                                      << QByteArray("[Interface: wlan0]\n[CurrentAP: Home]\nScan failed\n")
                                      << QStringList{"interfaces", "trigger, every network", "aborted on it"};
        QTest::newRow("listing changed while it was read")
            << 0 << QList<int>{Results, 1} << 1 << Listed
            << QStringList{"interfaces", "trigger, every network", "results of it", "results", "results"};
        QTest::newRow("no right to scan") << -EPERM << QList<int>{} << 0 << Listed
                                          << QStringList{"interfaces", "trigger, every network", "results"};
        QTest::newRow("another program's scan under way")
            << -EBUSY << QList<int>{Results, 1} << 0 << Listed
            << QStringList{"interfaces", "trigger, every network", "results of it", "results"};
    }
    void scan() {
        QFETCH(int, TriggerError);
        QFETCH(QList<int>, Events);
        QFETCH(int, InterruptedDumps);
        QFETCH(QByteArray, Report);
        QFETCH(QStringList, Log);
        // A real interface that is up stands for the Wi-Fi interface.
        const uint32_t IfIndex = ::if_nametoindex("lo");
        QVERIFY(IfIndex != 0);
        TScript Script;
        Script.TriggerError = TriggerError;
        for (qsizetype I = 0; I + 1 < Events.size(); I += 2)
            Script.Events.emplace_back(uint8_t(Events[I]), Events[I + 1] ? IfIndex : OtherInterface);
        Script.InterruptedDumps = InterruptedDumps;
        TFakeKernel Kernel(Script, IfIndex);
        QVERIFY(Kernel.Port() != 0);
        TNl80211Channel Channel(Kernel.Port());
        std::string Written;
        ScanWiFiNetworks(Channel, Written);
        QCOMPARE(QByteArray::fromStdString(Written), Report);
        QCOMPARE(Kernel.Log(), Log);
    }
};

QTEST_GUILESS_MAIN(TestNl80211Channel)
#include "test_nl80211channel.moc"
