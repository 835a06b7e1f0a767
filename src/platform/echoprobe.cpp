#include "echoprobe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/filter.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Type, code, checksum, identifier and sequence number, then the request's own contents.
constexpr int HeaderSize = 8;
// The probe's random token and its key.
constexpr int PayloadSize = 16;
// Room for all of a pass's probes waiting to leave (a request to a host of the local network
// waits there while its address is asked for) and for all of their replies at once: a few
// hundred packets of about a kilobyte each as the kernel counts them.
constexpr int BufferBytes = 1024 * 1024;
// Datagrams taken in one go; more wait for the next look, so that whatever floods the socket
// cannot keep the loop from its other work.
constexpr int MostTakenAtOnce = 1024;

template <typename T> T RandomValue() {
    T Value{};
    if (::getrandom(&Value, sizeof Value, GRND_NONBLOCK) != ssize_t(sizeof Value)) {
        // Early at boot: a value nobody outside can see is still good enough to tell our
        // replies from those of other programs.
        const auto Now = std::chrono::steady_clock::now().time_since_epoch().count();
        Value = T((quint64(Now) * 0x9E3779B97F4A7C15ULL) ^ (quint64(::getpid()) << 17));
    }
    return Value;
}

quint16 InternetChecksum(const unsigned char* Data, qsizetype Length) {
    quint32 Sum = 0;
    for (qsizetype I = 0; I + 1 < Length; I += 2)
        Sum += quint32(Data[I]) << 8 | Data[I + 1];
    if (Length % 2)
        Sum += quint32(Data[Length - 1]) << 8;
    while (Sum >> 16)
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return quint16(~Sum);
}

void PutBigEndian16(unsigned char* At, quint16 Value) {
    At[0] = static_cast<unsigned char>(Value >> 8);
    At[1] = static_cast<unsigned char>(Value);
}

quint16 BigEndian16(const unsigned char* At) {
    return quint16(At[0] << 8 | At[1]);
}

// Lets through to the socket only echo replies that carry Identifier, so that the pings of other
// programs neither wake the helper nor fill its socket. An IPv4 raw socket sees the IP header
// first, whose length the filter skips; an ICMPv6 socket sees the ICMPv6 header first.
void AttachReplyFilter(int Socket, int Family, quint16 Identifier) {
    sock_filter IPv4[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Identifier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_filter IPv6[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REPLY, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Identifier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF), BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog Program{};
    if (Family == AF_INET) {
        Program.len = sizeof IPv4 / sizeof IPv4[0];
        Program.filter = IPv4;
    } else {
        Program.len = sizeof IPv6 / sizeof IPv6[0];
        Program.filter = IPv6;
    }
    // Without the filter every reply is still checked as it is taken.
    ::setsockopt(Socket, SOL_SOCKET, SO_ATTACH_FILTER, &Program, sizeof Program);
}

void SetBufferSize(int Socket, int Forced, int Plain) {
    const int Bytes = BufferBytes;
    if (::setsockopt(Socket, SOL_SOCKET, Forced, &Bytes, sizeof Bytes) != 0)
        ::setsockopt(Socket, SOL_SOCKET, Plain, &Bytes, sizeof Bytes);
}

int OpenSocket(int Family, quint16 Identifier) {
    const int Socket = ::socket(Family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                Family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6));
    if (Socket < 0)
        return -1;
    AttachReplyFilter(Socket, Family, Identifier);
    SetBufferSize(Socket, SO_SNDBUFFORCE, SO_SNDBUF);
    SetBufferSize(Socket, SO_RCVBUFFORCE, SO_RCVBUF);
    return Socket;
}

} // namespace

std::unique_ptr<TEchoProber> TEchoProber::Open(QString* ErrorText) {
    std::unique_ptr<TEchoProber> Prober(new TEchoProber);
    Prober->FIdentifier = RandomValue<quint16>();
    Prober->FSocket4 = OpenSocket(AF_INET, Prober->FIdentifier);
    if (Prober->FSocket4 < 0) {
        if (ErrorText)
            *ErrorText = QStringLiteral("cannot open a raw ICMP socket: ") +
                         QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // Missing only where the kernel has no IPv6: its addresses then get no answer, as with ping.
    Prober->FSocket6 = OpenSocket(AF_INET6, Prober->FIdentifier);
    return Prober;
}

TEchoProber::~TEchoProber() {
    if (FSocket4 >= 0)
        ::close(FSocket4);
    if (FSocket6 >= 0)
        ::close(FSocket6);
}

int TEchoProber::Fd(int Family) const {
    return Family == AF_INET ? FSocket4 : Family == AF_INET6 ? FSocket6 : -1;
}

quint64 TEchoProber::Send(const TNetAddress& Address) {
    const int Socket = Fd(Address.Family());
    if (Socket < 0)
        return 0;
    // A socket that filled up while nobody was probing (replies to this identifier that came too
    // late, forged ones) is emptied first, so that the replies to come find room.
    if (FProbes.empty())
        Receive();
    const quint64 Key = FNextKey++;
    const quint64 Token = RandomValue<quint64>();
    unsigned char Packet[HeaderSize + PayloadSize] = {};
    Packet[0] = Address.Family() == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
    PutBigEndian16(Packet + 4, FIdentifier);
    PutBigEndian16(Packet + 6, quint16(Key));
    std::memcpy(Packet + HeaderSize, &Token, sizeof Token);
    std::memcpy(Packet + HeaderSize + sizeof Token, &Key, sizeof Key);
    // The kernel fills in the checksum of ICMPv6 itself, as it covers the addresses too.
    if (Address.Family() == AF_INET)
        PutBigEndian16(Packet + 2, InternetChecksum(Packet, sizeof Packet));
    ssize_t Sent;
    do {
        Sent = ::sendto(Socket, Packet, sizeof Packet, MSG_DONTWAIT, Address.Address(), Address.Length);
    } while (Sent < 0 && errno == EINTR);
    if (Sent != ssize_t(sizeof Packet))
        return 0;
    FProbes[Key] = {Address, Token, false};
    return Key;
}

void TEchoProber::Receive() {
    for (const int Family : {AF_INET, AF_INET6}) {
        const int Socket = Fd(Family);
        for (int Taken = 0; Socket >= 0 && Taken < MostTakenAtOnce; ++Taken) {
            unsigned char Buffer[2048];
            sockaddr_storage From{};
            socklen_t FromLength = sizeof From;
            const ssize_t N = ::recvfrom(Socket, Buffer, sizeof Buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&From), &FromLength);
            if (N < 0 && errno == EINTR)
                continue;
            if (N < 0)
                break;
            if (const std::optional<TNetAddress> Source =
                    TNetAddress::From(reinterpret_cast<const sockaddr*>(&From), FromLength))
                Take(Family, Buffer, N, *Source);
        }
    }
}

void TEchoProber::Take(int Family, const unsigned char* Data, qsizetype Length, const TNetAddress& From) {
    if (From.Family() != Family)
        return;
    const unsigned char* Message = Data;
    qsizetype MessageLength = Length;
    if (Family == AF_INET) {
        if (Length < 20 || Data[0] >> 4 != 4)
            return;
        const qsizetype HeaderLength = (Data[0] & 0x0F) * 4;
        if (HeaderLength < 20 || HeaderLength > Length)
            return;
        Message += HeaderLength;
        MessageLength -= HeaderLength;
        // Nobody checks an ICMP checksum on the way to a raw socket but its reader.
        if (MessageLength >= HeaderSize && InternetChecksum(Message, MessageLength) != 0)
            return;
    }
    if (MessageLength < HeaderSize + PayloadSize)
        return;
    const int ReplyType = Family == AF_INET ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
    if (Message[0] != ReplyType || Message[1] != 0 || BigEndian16(Message + 4) != FIdentifier)
        return;
    quint64 Token = 0, Key = 0;
    std::memcpy(&Token, Message + HeaderSize, sizeof Token);
    std::memcpy(&Key, Message + HeaderSize + sizeof Token, sizeof Key);
    if (BigEndian16(Message + 6) != quint16(Key))
        return;
    const auto It = FProbes.find(Key);
    if (It == FProbes.end() || It->second.Token != Token || !It->second.Address.SameHost(From))
        return;
    It->second.Answered = true;
}

bool TEchoProber::Answered(quint64 Key) const {
    const auto It = FProbes.find(Key);
    return It != FProbes.end() && It->second.Answered;
}

void TEchoProber::Forget(quint64 Key) {
    FProbes.erase(Key);
}
