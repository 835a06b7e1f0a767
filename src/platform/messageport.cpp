#include "messageport.h"

#include "monotonicclock.h"
#include "unixaddress.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int HeaderSize = 4;
// Connections that have not sent their request by then are dropped: the sender gives a request
// one second to go out, so a connection this old is broken or silent on purpose, and its place
// is needed by others.
constexpr int ConnectionTimeoutMs = 1000;
// Open connections waiting for their request; each costs a descriptor. Silent ones go after
// ConnectionTimeoutMs, so this many can only fill when something floods the port.
constexpr size_t MaxPendingConnections = 512;
// Connections taken in one go before the waiting requests are served again, so that a flood of
// connections does not keep the requests that already arrived from being answered.
constexpr int AcceptBatch = 64;
// How long a sender waits for room in a port's queue of new connections.
constexpr int ConnectWaitMs = 1000;
// Default socket buffers hold a packet of about 200 KiB; larger packets need a larger one.
constexpr int LargePacket = 160 * 1024;

volatile std::sig_atomic_t StopRequested = 0;

QByteArray Frame(int32_t MsgId, const QByteArray& Data) {
    const auto Id = static_cast<uint32_t>(MsgId);
    QByteArray Packet;
    Packet.reserve(HeaderSize + Data.size());
    for (int Shift = 0; Shift < 32; Shift += 8)
        Packet += char((Id >> Shift) & 0xFF);
    Packet += Data;
    return Packet;
}

int32_t FrameId(const QByteArray& Packet) {
    uint32_t Id = 0;
    for (int I = 0; I < HeaderSize; ++I)
        Id |= uint32_t(static_cast<unsigned char>(Packet[I])) << (8 * I);
    return static_cast<int32_t>(Id);
}

// Connects to the socket at Path; -1 with errno set when that fails. The connection waits up to
// ConnectWaitMs for room in the listener's queue (a blocking connect bounded by the send
// time-out), so a burst of clients is queued instead of turned away at once.
int ConnectTo(const QString& Path) {
    sockaddr_un Address;
    if (!FillUnixAddress(Path, Address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    const timeval Wait{ConnectWaitMs / 1000, (ConnectWaitMs % 1000) * 1000};
    ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);
    int Result;
    do {
        Result = ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    } while (Result < 0 && errno == EINTR);
    if (Result < 0) {
        const int Error = errno;
        ::close(Fd);
        errno = Error;
        return -1;
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
    return Fd;
}

// Lets Fd send (or queue) one packet of Size bytes; the default buffer holds about 200 KiB.
void MakeRoomFor(int Fd, qsizetype Size) {
    if (Size <= LargePacket)
        return;
    const int Wanted = int(Size) * 2 + 4096;
    if (::setsockopt(Fd, SOL_SOCKET, SO_SNDBUFFORCE, &Wanted, sizeof Wanted) != 0)
        ::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &Wanted, sizeof Wanted);
}

// Waits for Events on Fd until DeadlineMs; false when the time ran out first.
bool WaitFor(int Fd, short Events, qint64 DeadlineMs) {
    for (;;) {
        const qint64 Left = DeadlineMs - MonotonicMs();
        if (Left <= 0)
            return false;
        pollfd P{Fd, Events, 0};
        const int N = ::poll(&P, 1, int(std::min<qint64>(Left, 60000)));
        if (N > 0)
            return true;
        if (N < 0 && errno != EINTR)
            return true; // let the following call report the error
    }
}

qint64 DeadlineAfter(double Seconds) {
    return MonotonicMs() + qint64(std::max(0.0, Seconds) * 1000.0 + 0.5);
}

// Length of the next packet without taking it; 0 at the end of the connection, -1 on errors
// (errno set).
ssize_t PeekPacketLength(int Fd) {
    char Byte;
    ssize_t N;
    do {
        N = ::recv(Fd, &Byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    } while (N < 0 && errno == EINTR);
    return N;
}

QString ExecutableOf(pid_t Pid) {
    if (Pid <= 0)
        return QString();
    const QByteArray Link = "/proc/" + QByteArray::number(Pid) + "/exe";
    std::vector<char> Buffer(4096);
    const ssize_t N = ::readlink(Link.constData(), Buffer.data(), Buffer.size());
    if (N <= 0 || size_t(N) >= Buffer.size())
        return QString();
    return QFile::decodeName(QByteArray(Buffer.data(), int(N)));
}

// A socket that the service manager passed on for this process, or -1.
int TakeServiceManagerSocket() {
    const QByteArray ListenPid = qgetenv("LISTEN_PID");
    const QByteArray ListenFds = qgetenv("LISTEN_FDS");
    if (ListenPid.isEmpty() || ListenFds.isEmpty())
        return -1;
    bool PidOk = false, CountOk = false;
    const long long Pid = ListenPid.toLongLong(&PidOk);
    const int Count = ListenFds.toInt(&CountOk);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!PidOk || !CountOk || Pid != ::getpid() || Count < 1)
        return -1;
    constexpr int Fd = 3;
    int Type = 0, Listening = 0;
    socklen_t Length = sizeof Type;
    if (::getsockopt(Fd, SOL_SOCKET, SO_TYPE, &Type, &Length) != 0 || Type != SOCK_SEQPACKET)
        return -1;
    Length = sizeof Listening;
    if (::getsockopt(Fd, SOL_SOCKET, SO_ACCEPTCONN, &Listening, &Length) != 0 || !Listening)
        return -1;
    sockaddr_un Address;
    socklen_t AddressLength = sizeof Address;
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &AddressLength) != 0 ||
        Address.sun_family != AF_UNIX)
        return -1;
    ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
    return Fd;
}

QString SocketPathOf(int Fd) {
    sockaddr_un Address;
    socklen_t Length = sizeof Address;
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 || Address.sun_path[0] == 0)
        return QString();
    return QFile::decodeName(
        QByteArray(Address.sun_path, int(strnlen(Address.sun_path, sizeof Address.sun_path))));
}

} // namespace

QString MessagePortPath(const QString& Name) {
    QString Folder = qEnvironmentVariable("DROVANA_MESSAGE_PORT_DIR");
    if (Folder.isEmpty())
        Folder = QStringLiteral("/run");
    return Folder + QLatin1Char('/') + Name + QStringLiteral(".sock");
}

// ---- remote port ----

std::unique_ptr<TRemoteMessagePort> TRemoteMessagePort::Create(const QString& Name, int* ErrorNumber) {
    return CreateAt(MessagePortPath(Name), ErrorNumber);
}

std::unique_ptr<TRemoteMessagePort> TRemoteMessagePort::CreateAt(const QString& Path, int* ErrorNumber) {
    const int Fd = ConnectTo(Path);
    if (ErrorNumber)
        *ErrorNumber = Fd < 0 ? errno : 0;
    if (Fd < 0)
        return nullptr;
    return std::unique_ptr<TRemoteMessagePort>(new TRemoteMessagePort(Fd));
}

TRemoteMessagePort::~TRemoteMessagePort() {
    ::close(FFd);
}

void TRemoteMessagePort::Abort() {
    ::shutdown(FFd, SHUT_RDWR);
}

TMessagePortStatus TRemoteMessagePort::SendRequest(int32_t MsgId, const QByteArray& Data, double SendTimeout,
                                                   double ReceiveTimeout,
                                                   std::optional<QByteArray>* ReplyData) {
    if (ReplyData)
        ReplyData->reset();
    const QByteArray Packet = Frame(MsgId, Data);
    MakeRoomFor(FFd, Packet.size());
    const qint64 SendDeadline = DeadlineAfter(SendTimeout);
    for (;;) {
        const ssize_t N = ::send(FFd, Packet.constData(), size_t(Packet.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (N == Packet.size())
            break;
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(FFd, POLLOUT, SendDeadline))
                return mpSendTimeout;
            continue;
        }
        if (N < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
            return mpBecameInvalid;
        return mpTransportError;
    }

    if (!WaitFor(FFd, POLLIN, DeadlineAfter(ReceiveTimeout)))
        return mpReceiveTimeout;
    const ssize_t Length = PeekPacketLength(FFd);
    if (Length == 0)
        return mpBecameInvalid;
    if (Length < 0)
        return (errno == ECONNRESET) ? mpBecameInvalid : mpTransportError;
    QByteArray Reply(int(Length), Qt::Uninitialized);
    ssize_t N;
    do {
        N = ::recv(FFd, Reply.data(), size_t(Reply.size()), MSG_DONTWAIT);
    } while (N < 0 && errno == EINTR);
    if (N != Length || N < HeaderSize || FrameId(Reply) != MsgId)
        return mpTransportError;
    if (ReplyData && N > HeaderSize)
        *ReplyData = Reply.mid(HeaderSize);
    return mpSuccess;
}

// ---- local port ----

std::unique_ptr<TLocalMessagePort> TLocalMessagePort::Create(const QString& Name, TCallback Callback,
                                                             TPeerCheck PeerCheck, int MaxMessageSize,
                                                             uid_t Owner, QString* ErrorText) {
    auto Fail = [&](const QString& Text) {
        if (ErrorText)
            *ErrorText = Text;
        return std::unique_ptr<TLocalMessagePort>();
    };
    std::unique_ptr<TLocalMessagePort> Port(new TLocalMessagePort);
    Port->FCallback = std::move(Callback);
    Port->FPeerCheck = std::move(PeerCheck);
    Port->FMaxMessageSize = MaxMessageSize;
    Port->FOwner = Owner;

    const int Handed = TakeServiceManagerSocket();
    if (Handed >= 0) {
        Port->FListenFd = Handed;
        Port->FPath = SocketPathOf(Handed);
        return Port;
    }

    const QString Path = MessagePortPath(Name);
    const QByteArray NativePath = QFile::encodeName(Path);
    sockaddr_un Address;
    if (!FillUnixAddress(Path, Address))
        return Fail(QStringLiteral("the socket path is too long: ") + Path);

    struct stat Existing;
    if (::lstat(NativePath.constData(), &Existing) == 0) {
        if (!S_ISSOCK(Existing.st_mode))
            return Fail(Path + QStringLiteral(" exists and is not a socket"));
        const int Probe = ConnectTo(Path);
        if (Probe >= 0) {
            ::close(Probe);
            return Fail(QStringLiteral("another process already serves ") + Path);
        }
        if (errno != ECONNREFUSED)
            return Fail(QStringLiteral("cannot tell whether ") + Path + QStringLiteral(" is in use: ") +
                        QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(NativePath.constData());
    }

    const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0)
        return Fail(QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno)));
    Port->FListenFd = Fd;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
        return Fail(QStringLiteral("cannot bind ") + Path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    Port->FOwnsPath = true;
    Port->FPath = Path;
    struct stat Bound;
    if (::lstat(NativePath.constData(), &Bound) != 0 || !S_ISSOCK(Bound.st_mode))
        return Fail(QStringLiteral("the socket ") + Path + QStringLiteral(" went away after it was made"));
    Port->FDevice = Bound.st_dev;
    Port->FInode = Bound.st_ino;
    // Only its owner may connect, and nobody can before it is the owner's: the socket does not
    // listen yet, so connections are refused until then. Who gets an answer is still the peer
    // check's decision.
    if (::lchown(NativePath.constData(), Owner, gid_t(-1)) != 0 || ::chmod(NativePath.constData(), 0600) != 0)
        return Fail(QStringLiteral("cannot give ") + Path + QStringLiteral(" to user ") +
                    QString::number(Owner) + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    if (::listen(Fd, SOMAXCONN) != 0)
        return Fail(QStringLiteral("cannot listen on ") + Path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    return Port;
}

TLocalMessagePort::~TLocalMessagePort() {
    for (const TConnection& C : FPending)
        ::close(C.Fd);
    FPending.clear();
    if (FListenFd >= 0)
        ::close(FListenFd);
    if (FOwnsPath) {
        // Remove the socket file only while it is still the one this port made.
        const QByteArray NativePath = QFile::encodeName(FPath);
        struct stat Current;
        if (::lstat(NativePath.constData(), &Current) == 0 && Current.st_dev == FDevice &&
            Current.st_ino == FInode)
            ::unlink(NativePath.constData());
    }
}

void TLocalMessagePort::RequestStop() {
    StopRequested = 1;
}

TLocalMessagePort::TRunResult TLocalMessagePort::RunFor(double Seconds) {
    return Run(Seconds, nullptr);
}

TLocalMessagePort::TRunResult TLocalMessagePort::RunFor(double Seconds, const std::vector<int>& Watched) {
    return Run(Seconds, &Watched);
}

TLocalMessagePort::TRunResult TLocalMessagePort::Run(double Seconds, const std::vector<int>* Watched) {
    const qint64 Deadline = DeadlineAfter(Seconds);
    std::vector<pollfd> Polled;
    // Even a run of no time looks once, and serves what has arrived.
    for (bool Looked = false;; Looked = true) {
        if (StopRequested)
            return rrFinished;
        qint64 Now = MonotonicMs();
        if (Now >= Deadline && Looked)
            return rrTimedOut;

        // Connections that never sent anything are dropped.
        for (auto It = FPending.begin(); It != FPending.end();) {
            if (It->DeadlineMs <= Now) {
                ::close(It->Fd);
                It = FPending.erase(It);
            } else {
                ++It;
            }
        }

        qint64 WakeAt = Deadline;
        Polled.clear();
        const bool Accepting = FPending.size() < MaxPendingConnections && Now >= FAcceptPausedUntilMs;
        Polled.push_back({FListenFd, short(Accepting ? POLLIN : 0), 0});
        if (!Accepting && Now < FAcceptPausedUntilMs)
            WakeAt = std::min(WakeAt, FAcceptPausedUntilMs);
        for (const TConnection& C : FPending) {
            Polled.push_back({C.Fd, POLLIN, 0});
            WakeAt = std::min(WakeAt, C.DeadlineMs);
        }
        const size_t Connections = Polled.size();
        if (Watched)
            for (const int Fd : *Watched)
                Polled.push_back({Fd, POLLIN, 0});
        const int Ready = ::poll(Polled.data(), Polled.size(), int(std::max<qint64>(0, WakeAt - Now)));
        if (Ready < 0) {
            if (errno == EINTR)
                continue;
            return rrFinished;
        }
        if (Ready == 0)
            continue;
        if (Polled[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return rrFinished;

        // Requests are served in the order their connections arrived.
        std::vector<int> ReadyFds;
        for (size_t I = 1; I < Connections; ++I)
            if (Polled[I].revents)
                ReadyFds.push_back(Polled[I].fd);
        bool Served = false;
        for (const int Fd : ReadyFds) {
            auto It = std::find_if(FPending.begin(), FPending.end(),
                                   [Fd](const TConnection& C) { return C.Fd == Fd; });
            if (It == FPending.end())
                continue;
            TConnection Connection = *It;
            FPending.erase(It);
            Served = Serve(Connection) || Served;
        }
        if (Polled[0].revents & POLLIN)
            AcceptConnections(MonotonicMs());
        if (!Watched)
            continue;
        for (size_t I = Connections; I < Polled.size(); ++I)
            if (Polled[I].revents)
                return rrWatchedReady;
        if (Served)
            return rrServed;
    }
}

void TLocalMessagePort::AcceptConnections(qint64 NowMs) {
    for (int Taken = 0; Taken < AcceptBatch && FPending.size() < MaxPendingConnections; ++Taken) {
        const int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (Fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                FAcceptPausedUntilMs = NowMs + 100;
            return;
        }
        TConnection Connection;
        Connection.Fd = Fd;
        Connection.DeadlineMs = NowMs + ConnectionTimeoutMs;
        ucred Credentials{};
        socklen_t Length = sizeof Credentials;
        if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Credentials, &Length) != 0) {
            ::close(Fd);
            continue;
        }
        Connection.Peer.Pid = Credentials.pid;
        Connection.Peer.Uid = Credentials.uid;
        Connection.Peer.Gid = Credentials.gid;
        // Nothing is read about a peer of another user: what its process shows is its own to shape.
        if (FOwner != uid_t(-1) && Credentials.uid != FOwner) {
            ::close(Fd);
            continue;
        }
        Connection.Peer.Executable = ExecutableOf(Credentials.pid);
        if (FPeerCheck && !FPeerCheck(Connection.Peer)) {
            ::close(Fd);
            continue;
        }
        FPending.push_back(Connection);
    }
}

bool TLocalMessagePort::Serve(TConnection& Connection) {
    const int Fd = Connection.Fd;
    const ssize_t Length = PeekPacketLength(Fd);
    if (Length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        FPending.push_front(Connection);
        return false;
    }
    // The end of the connection, a packet too short to carry an id, or one over the limit: the
    // connection is closed without a reply.
    if (Length < HeaderSize || Length > qint64(FMaxMessageSize) + HeaderSize) {
        ::close(Fd);
        return true;
    }
    QByteArray Packet(int(Length), Qt::Uninitialized);
    ssize_t N;
    do {
        N = ::recv(Fd, Packet.data(), size_t(Packet.size()), MSG_DONTWAIT);
    } while (N < 0 && errno == EINTR);
    if (N != Length) {
        ::close(Fd);
        return true;
    }
    const int32_t MsgId = FrameId(Packet);
    std::optional<QByteArray> Reply;
    try {
        Reply = FCallback(Connection.Peer, MsgId, Packet.mid(HeaderSize));
    } catch (...) {
        Reply.reset();
    }
    if (Reply) {
        const QByteArray Out = Frame(MsgId, *Reply);
        MakeRoomFor(Fd, Out.size());
        ssize_t Sent;
        do {
            Sent = ::send(Fd, Out.constData(), size_t(Out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (Sent < 0 && errno == EINTR);
    }
    ::close(Fd);
    return true;
}
