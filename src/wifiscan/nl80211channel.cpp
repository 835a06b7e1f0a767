#include "nl80211channel.h"

#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The kernel answers requests at once; a reply that does not come is a fault, not a wait.
constexpr timeval ReplyTimeout{5, 0};
// A scan of every band takes a few seconds; one that has not ended by then will not.
constexpr std::chrono::seconds ScanTimeout{15};
// A listing that changed while it was read is read again, a few times at most.
constexpr int ListingAttempts = 4;

// A socket with libnl's plain handlers whatever its environment variables ask for: its verbose
// handlers would print into the report.
nl_sock* OpenSocket() {
    nl_cb* Callbacks = nl_cb_alloc(NL_CB_DEFAULT);
    if (!Callbacks)
        return nullptr;
    nl_sock* Socket = nl_socket_alloc_cb(Callbacks);
    nl_cb_put(Callbacks);
    if (Socket && genl_connect(Socket) < 0) {
        nl_socket_free(Socket);
        Socket = nullptr;
    }
    return Socket;
}

const genlmsghdr* GenericHeader(nl_msg* Message) {
    nlmsghdr* Header = nlmsg_hdr(Message);
    if (!genlmsg_valid_hdr(Header, 0))
        return nullptr;
    return static_cast<const genlmsghdr*>(nlmsg_data(Header));
}

std::string_view AttributesOf(const genlmsghdr* Generic) {
    return {reinterpret_cast<const char*>(genlmsg_attrdata(Generic, 0)), size_t(genlmsg_attrlen(Generic, 0))};
}

// What one request brought back.
struct TCollector {
    std::vector<TBytes>* Replies = nullptr;
    int Error = 0;
    bool Done = false;
    bool Interrupted = false;
};

int OnReply(nl_msg* Message, void* Arg) {
    auto* Collector = static_cast<TCollector*>(Arg);
    const genlmsghdr* Generic = GenericHeader(Message);
    if (Generic && Collector->Replies)
        Collector->Replies->emplace_back(AttributesOf(Generic));
    return NL_OK;
}

int OnError(sockaddr_nl*, nlmsgerr* Error, void* Arg) {
    auto* Collector = static_cast<TCollector*>(Arg);
    Collector->Error = Error->error > 0 ? -Error->error : Error->error;
    Collector->Done = true;
    return NL_STOP;
}

int OnDone(nl_msg*, void* Arg) {
    static_cast<TCollector*>(Arg)->Done = true;
    return NL_STOP;
}

int OnInterrupted(nl_msg*, void* Arg) {
    static_cast<TCollector*>(Arg)->Interrupted = true;
    return NL_OK;
}

// How the scan being waited for ended, once a scan event of its interface has said so.
struct TScanEnd {
    uint32_t IfIndex = 0;
    std::optional<TScanWait> Outcome;
};

// Events are not answers to a request of ours: the kernel numbers them 0.
int AnySequence(nl_msg*, void*) {
    return NL_OK;
}

int OnScanEvent(nl_msg* Message, void* Arg) {
    auto* End = static_cast<TScanEnd*>(Arg);
    const genlmsghdr* Generic = GenericHeader(Message);
    if (!Generic || FindU32(AttributesOf(Generic), NL80211_ATTR_IFINDEX) != End->IfIndex)
        return NL_SKIP;
    if (Generic->cmd == NL80211_CMD_NEW_SCAN_RESULTS)
        End->Outcome = TScanWait::Results;
    else if (Generic->cmd == NL80211_CMD_SCAN_ABORTED)
        End->Outcome = TScanWait::Aborted;
    return NL_OK;
}

} // namespace

TNl80211Channel::TNl80211Channel(uint32_t Peer) {
    Requests = OpenSocket();
    if (!Requests)
        return;
    if (Peer != 0)
        nl_socket_set_peer_port(Requests, Peer);
    setsockopt(nl_socket_get_fd(Requests), SOL_SOCKET, SO_RCVTIMEO, &ReplyTimeout, sizeof ReplyTimeout);
    // Scan results carry whole beacons: let libnl size its buffer to each message.
    nl_socket_enable_msg_peek(Requests);
    Family = genl_ctrl_resolve(Requests, "nl80211");
    if (Family < 0)
        return;
    // Listening from the start, before any scan is asked for, so that its end cannot slip by.
    const int ScanGroup = genl_ctrl_resolve_grp(Requests, "nl80211", NL80211_MULTICAST_GROUP_SCAN);
    if (ScanGroup < 0 || !(Events = OpenSocket()))
        return;
    nl_socket_disable_seq_check(Events);
    if (nl_socket_add_membership(Events, ScanGroup) < 0 || nl_socket_set_nonblocking(Events) < 0) {
        nl_socket_free(Events);
        Events = nullptr;
    }
}

TNl80211Channel::~TNl80211Channel() {
    if (Events)
        nl_socket_free(Events);
    if (Requests)
        nl_socket_free(Requests);
}

int TNl80211Channel::Request(uint8_t Command, int Flags, uint32_t IfIndex, bool WildcardSsid,
                             std::vector<TBytes>* Replies) {
    for (int Attempt = 1;; ++Attempt) {
        if (Replies)
            Replies->clear();
        nl_msg* Message = nlmsg_alloc();
        if (!Message)
            return -ENOMEM;
        bool Built = genlmsg_put(Message, NL_AUTO_PORT, NL_AUTO_SEQ, Family, 0, Flags, Command, 0) &&
                     (IfIndex == 0 || nla_put_u32(Message, NL80211_ATTR_IFINDEX, IfIndex) == 0);
        if (Built && WildcardSsid) {
            // One empty name asks every network to answer (an active scan) instead of only
            // listening for beacons.
            nlattr* Ssids = nla_nest_start(Message, NL80211_ATTR_SCAN_SSIDS);
            Built = Ssids && nla_put(Message, 1, 0, "") == 0 && nla_nest_end(Message, Ssids) == 0;
        }
        nl_cb* Callbacks = Built ? nl_cb_alloc(NL_CB_DEFAULT) : nullptr;
        if (!Callbacks) {
            nlmsg_free(Message);
            return -ENOMEM;
        }
        TCollector Collector;
        Collector.Replies = Replies;
        nl_cb_set(Callbacks, NL_CB_VALID, NL_CB_CUSTOM, OnReply, &Collector);
        nl_cb_set(Callbacks, NL_CB_ACK, NL_CB_CUSTOM, OnDone, &Collector);
        nl_cb_set(Callbacks, NL_CB_FINISH, NL_CB_CUSTOM, OnDone, &Collector);
        nl_cb_set(Callbacks, NL_CB_DUMP_INTR, NL_CB_CUSTOM, OnInterrupted, &Collector);
        nl_cb_err(Callbacks, NL_CB_CUSTOM, OnError, &Collector);
        int Result = nl_send_auto(Requests, Message);
        nlmsg_free(Message);
        while (Result >= 0 && !Collector.Done)
            Result = nl_recvmsgs(Requests, Callbacks);
        nl_cb_put(Callbacks);
        if (!Collector.Done)
            return -EIO;
        if (Collector.Error != 0)
            return Collector.Error;
        // A listing that changed under way may hold a network twice or miss one; after a few
        // tries such a listing is still better than none.
        if (Collector.Interrupted && Attempt < ListingAttempts)
            continue;
        return 0;
    }
}

std::optional<std::vector<TBytes>> TNl80211Channel::Interfaces() {
    if (Family < 0)
        return std::nullopt;
    std::vector<TBytes> Replies;
    if (Request(NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, 0, false, &Replies) != 0)
        return std::nullopt;
    return Replies;
}

bool TNl80211Channel::InterfaceIsUp(uint32_t IfIndex) {
    ifreq Interface{};
    if (!if_indextoname(IfIndex, Interface.ifr_name))
        return false;
    const int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return false;
    const bool Up = ioctl(Socket, SIOCGIFFLAGS, &Interface) == 0 && (Interface.ifr_flags & IFF_UP) != 0;
    close(Socket);
    return Up;
}

int TNl80211Channel::TriggerScan(uint32_t IfIndex) {
    // Without the scan events there is no knowing when a scan ends.
    if (Family < 0 || !Events)
        return -ENOTCONN;
    return Request(NL80211_CMD_TRIGGER_SCAN, 0, IfIndex, true, nullptr);
}

TScanWait TNl80211Channel::AwaitScan(uint32_t IfIndex) {
    using namespace std::chrono;
    if (!Events)
        return TScanWait::Aborted;
    TScanEnd End;
    End.IfIndex = IfIndex;
    nl_cb* Callbacks = nl_cb_alloc(NL_CB_DEFAULT);
    if (!Callbacks)
        return TScanWait::Aborted;
    nl_cb_set(Callbacks, NL_CB_VALID, NL_CB_CUSTOM, OnScanEvent, &End);
    // These handlers take the place of the socket's own, which were told to let any number pass.
    nl_cb_set(Callbacks, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, AnySequence, nullptr);
    const auto Deadline = steady_clock::now() + ScanTimeout;
    TScanWait Outcome = TScanWait::TimedOut;
    for (;;) {
        const auto Left = duration_cast<milliseconds>(Deadline - steady_clock::now()).count();
        if (Left <= 0)
            break;
        pollfd Poll{nl_socket_get_fd(Events), POLLIN, 0};
        const int Ready = poll(&Poll, 1, int(Left));
        if (Ready < 0 && errno == EINTR)
            continue;
        if (Ready <= 0)
            break;
        const int Received = nl_recvmsgs(Events, Callbacks);
        if (End.Outcome) {
            Outcome = *End.Outcome;
            break;
        }
        // The events overflowed the socket, and the end of the scan may have been among them: take
        // what the kernel holds by now.
        if (Received == -NLE_NOMEM) {
            Outcome = TScanWait::Results;
            break;
        }
        if (Received < 0 && Received != -NLE_AGAIN) {
            Outcome = TScanWait::Aborted;
            break;
        }
    }
    nl_cb_put(Callbacks);
    return Outcome;
}

int TNl80211Channel::ScanResults(uint32_t IfIndex, std::vector<TBytes>& Replies) {
    if (Family < 0)
        return -ENODEV;
    return Request(NL80211_CMD_GET_SCAN, NLM_F_DUMP, IfIndex, false, &Replies);
}
