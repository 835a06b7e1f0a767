#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

// Named message ports between two processes of this machine: one request and one reply per
// connection, each an AF_UNIX sequenced packet that starts with the 32-bit message id
// (little-endian) followed by the message data. A port named N lives at /run/N.sock; the
// environment variable DROVANA_MESSAGE_PORT_DIR moves the folder (tests).

// Results of a request sent to a remote port.
enum TMessagePortStatus : int32_t {
    mpSuccess = 0,
    mpSendTimeout = -1,
    mpReceiveTimeout = -2,
    mpIsInvalid = -3,
    mpTransportError = -4,
    mpBecameInvalid = -5,
};

QString MessagePortPath(const QString& Name);

// The sending side: one object per request.
class TRemoteMessagePort {
public:
    // Connects to the named port; nullptr when nothing listens there or the port refuses this
    // user (ErrorNumber then tells which: ENOENT or ECONNREFUSED, EACCES). A port whose queue of
    // connections is full is waited for up to a second, the time a request may take to be sent.
    static std::unique_ptr<TRemoteMessagePort> Create(const QString& Name, int* ErrorNumber = nullptr);
    // The same for a socket path given whole.
    static std::unique_ptr<TRemoteMessagePort> CreateAt(const QString& Path, int* ErrorNumber = nullptr);
    ~TRemoteMessagePort();
    TRemoteMessagePort(const TRemoteMessagePort&) = delete;
    TRemoteMessagePort& operator=(const TRemoteMessagePort&) = delete;

    // Sends Data under MsgId and waits for the reply. On success ReplyData holds the reply's
    // data, or stays absent when the reply carried none. A port that closes the connection
    // without replying gives mpBecameInvalid.
    TMessagePortStatus SendRequest(int32_t MsgId, const QByteArray& Data, double SendTimeout,
                                   double ReceiveTimeout, std::optional<QByteArray>* ReplyData);
    // Ends a SendRequest under way on another thread at once (as a connection the port closed);
    // safe to call from any thread while the object lives.
    void Abort();

private:
    explicit TRemoteMessagePort(int Fd) : FFd(Fd) {}
    int FFd;
};

// Who is at the other end of a connection, as the kernel saw it when the peer connected.
struct TMessagePeer {
    pid_t Pid = 0;
    uid_t Uid = uid_t(-1);
    gid_t Gid = gid_t(-1);
    // The program that the peer process runs ('' when it cannot be read).
    QString Executable;
};

// The receiving side. Requests are served only inside RunFor, one after the other, on the
// calling thread; between two calls they wait in the port.
class TLocalMessagePort {
public:
    // The reply's data for a request, or nothing to close the connection without a reply.
    using TCallback = std::function<std::optional<QByteArray>(const TMessagePeer& Peer, int32_t MsgId,
                                                              const QByteArray& Data)>;
    // Connections from peers that this refuses are closed at once, before they can send.
    using TPeerCheck = std::function<bool(const TMessagePeer& Peer)>;

    enum TRunResult {
        rrTimedOut,     // the time ran out, as it normally does
        rrFinished,     // the port broke or a stop was requested
        rrWatchedReady, // one of the caller's own descriptors is readable or hung up
        rrServed,       // a request was served
    };

    // Takes the socket handed over by the service manager (LISTEN_FDS), or binds the port's own
    // path, replacing a stale socket file but never a port that still answers. A socket of its
    // own belongs to Owner with mode 0600: no other user can even connect. Connections of other
    // users than Owner (unless it is uid_t(-1)) are closed before the peer check sees them.
    static std::unique_ptr<TLocalMessagePort> Create(const QString& Name, TCallback Callback,
                                                     TPeerCheck PeerCheck, int MaxMessageSize, uid_t Owner,
                                                     QString* ErrorText);
    ~TLocalMessagePort();
    TLocalMessagePort(const TLocalMessagePort&) = delete;
    TLocalMessagePort& operator=(const TLocalMessagePort&) = delete;

    // Serves requests until Seconds have passed; with none, serves what has arrived.
    TRunResult RunFor(double Seconds);
    // The same, returning early once one of Watched (descriptors of the caller's own, waited for
    // in the same poll) is readable or hung up, or once a request has been served (which may
    // have changed what the caller waits for).
    TRunResult RunFor(double Seconds, const std::vector<int>& Watched);

    QString Path() const { return FPath; }
    // The socket came from the service manager.
    bool ServiceManaged() const { return !FOwnsPath; }

    // Makes RunFor return rrFinished; safe inside a signal handler.
    static void RequestStop();

private:
    struct TConnection {
        int Fd = -1;
        TMessagePeer Peer;
        qint64 DeadlineMs = 0;
    };

    TLocalMessagePort() = default;
    TRunResult Run(double Seconds, const std::vector<int>* Watched);
    void AcceptConnections(qint64 NowMs);
    // False when the request has not arrived yet.
    bool Serve(TConnection& Connection);

    int FListenFd = -1;
    QString FPath;
    bool FOwnsPath = false;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    TCallback FCallback;
    TPeerCheck FPeerCheck;
    int FMaxMessageSize = 0;
    uid_t FOwner = uid_t(-1);
    qint64 FAcceptPausedUntilMs = 0;
    std::deque<TConnection> FPending;
};
