/*
 * Tests a local message port served over a Unix seqpacket socket. Before each test a fresh port is
 * created; its handler records every request and peer and picks its reply from the payload, and
 * its peer check counts calls and refuses when told to. TServingThread runs the port for a fixed
 * slice on a thread of its own while the test thread connects, either through TRemoteMessagePort
 * or through raw sockets that skip the client's framing. The socket folder is pointed at a
 * temporary directory once, before any port exists, and each test's port is destroyed in cleanup,
 * which removes its socket file.
 */
#include "messageport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Every port and client here uses this one name, so a second port made with it collides with the
// port made in init().
const QString PortName = QStringLiteral("org.example.porttest");

// Serves the port on a thread of its own for a while, as the helper's run loop would.
class TServingThread {
public:
    // The lambda captures this, so the thread writes FResult while the object is alive. FThread is
    // declared last, so FResult and FDone are initialized before the thread starts.
    TServingThread(TLocalMessagePort& Port, double Seconds)
        : FThread([&Port, Seconds, this] {
              FResult = Port.RunFor(Seconds);
              FDone = true;
          }) {}
    // Joining here means leaving a test's scope waits for the whole slice to run out, so each test
    // lasts at least as long as its longest slice.
    ~TServingThread() { Join(); }
    void Join() {
        if (FThread.joinable())
            FThread.join();
    }
    // The native handle lets the signal tests aim SIGUSR1 at this thread in particular with
    // pthread_kill.
    pthread_t Handle() { return FThread.native_handle(); }
    // Only meaningful after Join(). Until then it holds rrFinished, or a value still being written
    // by the thread.
    TLocalMessagePort::TRunResult Result() const { return FResult; }

private:
    std::atomic<bool> FDone{false};
    TLocalMessagePort::TRunResult FResult = TLocalMessagePort::rrFinished;
    std::thread FThread;
};

// The default id 42 is why the replies expected in several tests begin "reply 42:". Both limits
// are one second. requestsWaitForTheNextSlice relies on an unanswered request giving up after
// about that long.
TMessagePortStatus Send(const QByteArray& Data, std::optional<QByteArray>* Reply, int32_t Id = 42) {
    auto Remote = TRemoteMessagePort::Create(PortName);
    // Create fails when no port serves the name. noPortNoConnection expects this mpIsInvalid.
    if (!Remote)
        return mpIsInvalid;
    return Remote->SendRequest(Id, Data, 1.0, 1.0, Reply);
}

// A raw connection that sends exactly the bytes given, without the message id.
int RawConnect(const QString& Path) {
    // Uses the same packet socket type as the port, so each send arrives as one packet. Returns -1
    // if the connect fails.
    const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const QByteArray P = QFile::encodeName(Path);
    memcpy(Address.sun_path, P.constData(), size_t(P.size()));
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

// Installed without SA_RESTART, so SIGUSR1 interrupts the serving thread's blocking calls without
// the default action ending the process.
void NoOpHandler(int) {}

} // namespace

class TestMessagePort : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    std::unique_ptr<TLocalMessagePort> FPort;
    QList<QByteArray> FReceived;
    QList<TMessagePeer> FPeers;
    bool FRefusePeers = false;
    // Atomic because the serving thread increments it while the test thread reads it.
    std::atomic<int> FPeerChecks{0};

    // 1024 is the largest request payload accepted: oversizedAndMalformedRequestsAreDropped sees
    // 1024 bytes answered and 1025 dropped. getuid() names the one user allowed to connect.
    std::unique_ptr<TLocalMessagePort> MakePort(QString* ErrorText = nullptr) {
        return TLocalMessagePort::Create(
            PortName,
            [this](const TMessagePeer& Peer, int32_t MsgId,
                   const QByteArray& Data) -> std::optional<QByteArray> {
                FReceived << Data;
                FPeers << Peer;
                // nullopt means no reply at all. The client then sees mpBecameInvalid. An empty
                // array is instead a successful reply without data.
                if (Data == "silence")
                    return std::nullopt;
                if (Data == "nothing")
                    return QByteArray();
                if (Data == "throw")
                    throw std::runtime_error("callback failed");
                if (Data == "big")
                    return QByteArray(1 << 20, 'b');
                return "reply " + QByteArray::number(MsgId) + ": " + Data;
            },
            [this](const TMessagePeer&) {
                ++FPeerChecks;
                return !FRefusePeers;
            },
            1024, ::getuid(), ErrorText);
    }

private slots:
    // Must run before any port is made, so that every socket path lies inside the temporary
    // folder.
    void initTestCase() {
        QVERIFY(FDir.isValid());
        qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
    }

    void init() {
        FReceived.clear();
        FPeers.clear();
        FRefusePeers = false;
        QString Error;
        FPort = MakePort(&Error);
        // Error carries the port's own explanation when creation fails.
        QVERIFY2(FPort, qPrintable(Error));
    }

    void cleanup() { FPort.reset(); }

    void pathFollowsTheEnvironment() {
        QCOMPARE(MessagePortPath(PortName), FDir.path() + QStringLiteral("/org.example.porttest.sock"));
        QCOMPARE(FPort->Path(), MessagePortPath(PortName));
        QVERIFY(!FPort->ServiceManaged());
        // Only its owner may connect.
        const QFileInfo Socket(FPort->Path());
        QCOMPARE(Socket.ownerId(), ::getuid());
        // The mask keeps Qt's permission bits for the current user, group and others; 0x0600 is
        // read and write for the current user only.
        QCOMPARE(Socket.permissions() & 0x0777, QFileDevice::Permissions(0x0600));
    }

    void roundTrip() {
        TServingThread Serving(*FPort, 1.0);
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("hello", &Reply, 7), mpSuccess);
        QCOMPARE(Reply.value_or("-"), QByteArray("reply 7: hello"));
        // A negative id and an empty payload pass through unchanged, giving "reply -3: ".
        QCOMPARE(Send(QByteArray(), &Reply, -3), mpSuccess);
        QCOMPARE(Reply.value_or("-"), QByteArray("reply -3: "));
        // Client and port share this process, so the peer's pid, uid and executable are this
        // test's own.
        QCOMPARE(FPeers.first().Pid, ::getpid());
        QCOMPARE(FPeers.first().Uid, ::getuid());
        QCOMPARE(FPeers.first().Executable, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    }

    void repliesWithoutDataAndNoReplyAtAll() {
        TServingThread Serving(*FPort, 1.0);
        // Starts non-empty to prove that Send overwrites Reply even when no data comes back.
        std::optional<QByteArray> Reply = QByteArray("stale");
        QCOMPARE(Send("nothing", &Reply), mpSuccess);
        QVERIFY(!Reply);
        QCOMPARE(Send("silence", &Reply), mpBecameInvalid);
        QVERIFY(!Reply);
        // A handler that throws is treated like one that stays silent, and the port goes on to
        // answer the next request.
        QCOMPARE(Send("throw", &Reply), mpBecameInvalid);
        QCOMPARE(Send("after", &Reply), mpSuccess);
        QCOMPARE(*Reply, QByteArray("reply 42: after"));
    }

    void largeReply() {
        TServingThread Serving(*FPort, 1.0);
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("big", &Reply), mpSuccess);
        // The 1024-byte limit applies to requests only; a reply of 1 MiB still arrives whole.
        QCOMPARE(Reply->size(), 1 << 20);
    }

    void refusedPeersAreNeverHeard() {
        FRefusePeers = true;
        TServingThread Serving(*FPort, 1.0);
        std::optional<QByteArray> Reply;
        QElapsedTimer Clock;
        Clock.start();
        QCOMPARE(Send("hello", &Reply), mpBecameInvalid);
        // Below the one-second reply limit, so a refused peer is shut out at once rather than left
        // to time out.
        QVERIFY(Clock.elapsed() < 900);
        QVERIFY(FReceived.isEmpty());
    }

    // A process of another user may shape what /proc shows of it; it is turned away before the
    // port reads anything about it or asks the peer check.
    void otherUsersAreTurnedAwayUnread() {
        if (::geteuid() != 0)
            QSKIP("connecting as another user needs root");
        const QFileDevice::Permissions Open =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Opens the folder and the socket so that a process of another user can reach and connect
        // to it.
        QVERIFY(QFile::setPermissions(FDir.path(), Open));
        QVERIFY(
            QFile::setPermissions(FPort->Path(), Open | QFileDevice::WriteGroup | QFileDevice::WriteOther));
        // Counted before serving starts, so any call made for the other user's connection would
        // show up as a difference.
        const int Before = FPeerChecks;
        TServingThread Serving(*FPort, 1.0);
        const QByteArray Path = QFile::encodeName(FPort->Path());
        const pid_t Child = ::fork();
        if (Child == 0) {
            // The group is dropped first, since after setuid the child could no longer change it.
            // The exit codes 2, 3 and 4 tell the parent which step went wrong.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const int Fd = RawConnect(QString::fromLocal8Bit(Path));
            if (Fd < 0)
                ::_exit(3);
            // Four leading bytes fill the place of the message id and are followed by a payload,
            // so only the user check can turn the request away.
            const char Request[] = "\0\0\0\x01hello";
            (void)::send(Fd, Request, sizeof Request - 1, MSG_NOSIGNAL);
            char Reply[64];
            ::_exit(::recv(Fd, Reply, sizeof Reply, 0) <= 0 ? 0 : 4);
        }
        int Status = -1;
        QCOMPARE(::waitpid(Child, &Status, 0), Child);
        QVERIFY(WIFEXITED(Status));
        QCOMPARE(WEXITSTATUS(Status), 0);
        // Waits for the slice to end before the counters are read, so the port has finished with
        // the connection.
        Serving.Join();
        QCOMPARE(int(FPeerChecks), Before);
        QVERIFY(FReceived.isEmpty());
        // The owner is still heard, and checked.
        TServingThread Again(*FPort, 1.0);
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("hello", &Reply), mpSuccess);
        QCOMPARE(int(FPeerChecks), Before + 1);
    }

    void oversizedAndMalformedRequestsAreDropped() {
        // A longer slice, since several requests and raw connections are served one after another
        // within it.
        TServingThread Serving(*FPort, 1.5);
        std::optional<QByteArray> Reply;
        QCOMPARE(Send(QByteArray(1025, 'x'), &Reply), mpBecameInvalid);
        QCOMPARE(Send(QByteArray(1024, 'x'), &Reply), mpSuccess);

        // Too short to carry a message id; an empty packet; a connection closed at once.
        for (const QByteArray& Raw : {QByteArray("ab"), QByteArray()}) {
            const int Fd = RawConnect(FPort->Path());
            QVERIFY(Fd >= 0);
            QCOMPARE(::send(Fd, Raw.constData(), size_t(Raw.size()), 0), ssize_t(Raw.size()));
            // Closed without a reply (a reset when the packet was left unread).
            char Buffer[16];
            // recv gives 0 on an orderly close and -1 on a reset; either means no reply came.
            QVERIFY(::recv(Fd, Buffer, sizeof Buffer, 0) <= 0);
            ::close(Fd);
        }
        ::close(RawConnect(FPort->Path()));

        QCOMPARE(Send("still here", &Reply), mpSuccess);
        // Only the two well-formed requests within the limit reached the handler, in the order
        // they were sent.
        QCOMPARE(FReceived, QList<QByteArray>({QByteArray(1024, 'x'), "still here"}));
    }

    void aSilentClientDelaysNobody() {
        // Connected before serving starts, so this connection is waiting first when the slice
        // begins.
        const int Silent = RawConnect(FPort->Path());
        QVERIFY(Silent >= 0);
        TServingThread Serving(*FPort, 3.0);
        std::optional<QByteArray> Reply;
        QElapsedTimer Clock;
        Clock.start();
        QCOMPARE(Send("first", &Reply), mpSuccess);
        // A prompt answer shows that the silent connection ahead of it did not hold up the port.
        QVERIFY(Clock.elapsed() < 500);
        // The silent connection is dropped once it is clearly broken.
        char Buffer[16];
        QCOMPARE(::recv(Silent, Buffer, sizeof Buffer, 0), ssize_t(0));
        // Under the three-second slice, so the port drops the silent connection itself rather than
        // when the slice ends.
        QVERIFY(Clock.elapsed() < 2900);
        ::close(Silent);
    }

    // No thread serves the port here, so the request waits unread until RunFor is called.
    void requestsWaitForTheNextSlice() {
        std::optional<QByteArray> Reply;
        QElapsedTimer Clock;
        Clock.start();
        QCOMPARE(Send("unserved", &Reply), mpReceiveTimeout);
        QVERIFY(Clock.elapsed() >= 950);
        // The request of a client that gave up is still read (and answered into the void) later.
        QCOMPARE(FPort->RunFor(0.2), TLocalMessagePort::rrTimedOut);
        QCOMPARE(FReceived, QList<QByteArray>({"unserved"}));
    }

    void signalsDoNotEndTheSlice() {
        struct sigaction Action = {};
        Action.sa_handler = NoOpHandler;
        // Action is zeroed, so sa_flags lacks SA_RESTART and each signal interrupts the serving
        // thread's blocking calls.
        sigaction(SIGUSR1, &Action, nullptr);
        QElapsedTimer Clock;
        Clock.start();
        TServingThread Serving(*FPort, 1.0);
        for (int I = 0; I < 5; ++I) {
            QThread::msleep(50);
            pthread_kill(Serving.Handle(), SIGUSR1);
        }
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("after signals", &Reply), mpSuccess);
        Serving.Join();
        // The slice still ran its full second and ended as timed out, not finished, despite the
        // five interruptions.
        QCOMPARE(Serving.Result(), TLocalMessagePort::rrTimedOut);
        QVERIFY(Clock.elapsed() >= 950);
    }

    void noPortNoConnection() {
        FPort.reset();
        // Destroying the port removed its socket file.
        QVERIFY(!QFile::exists(MessagePortPath(PortName)));
        QVERIFY(!TRemoteMessagePort::Create(PortName));
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("x", &Reply), mpIsInvalid);
    }

    void aLivePortIsNeverTakenOver() {
        QString Error;
        // The port from init() still serves the same name, so a second one is refused.
        QVERIFY(!MakePort(&Error));
        QVERIFY2(Error.contains(QLatin1String("already serves")), qPrintable(Error));
        // The first port still works.
        TServingThread Serving(*FPort, 1.0);
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("x", &Reply), mpSuccess);
    }

    void aStaleSocketFileIsReplaced() {
        // A socket file left by a port that ended without removing it.
        const int Stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // The live port must go first: binding fails while its socket file exists.
        FPort.reset();
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        const QByteArray P = QFile::encodeName(MessagePortPath(PortName));
        memcpy(Address.sun_path, P.constData(), size_t(P.size()));
        QCOMPARE(::bind(Stale, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
        ::close(Stale);
        QString Error;
        FPort = MakePort(&Error);
        QVERIFY2(FPort, qPrintable(Error));
        TServingThread Serving(*FPort, 1.0);
        std::optional<QByteArray> Reply;
        QCOMPARE(Send("x", &Reply), mpSuccess);
    }

    void aFileInTheWayIsNotRemoved() {
        FPort.reset();
        QFile Other(MessagePortPath(PortName));
        QVERIFY(Other.open(QIODevice::WriteOnly));
        Other.close();
        QString Error;
        QVERIFY(!MakePort(&Error));
        QVERIFY2(Error.contains(QLatin1String("not a socket")), qPrintable(Error));
        // Succeeds only because Create left the regular file in place.
        QVERIFY(Other.remove());
    }

    // Last: the stop request stays in force for the rest of the process, as it does in the helper.
    void stopRequestEndsTheSlice() {
        struct sigaction Action = {};
        Action.sa_handler = NoOpHandler;
        sigaction(SIGUSR1, &Action, nullptr);
        TServingThread Serving(*FPort, 5.0);
        QThread::msleep(100);
        // The signal that follows wakes the blocked thread so it notices the stop; the result is
        // rrFinished, long before the five-second slice would run out.
        TLocalMessagePort::RequestStop();
        pthread_kill(Serving.Handle(), SIGUSR1);
        Serving.Join();
        QCOMPARE(Serving.Result(), TLocalMessagePort::rrFinished);
    }
};

QTEST_GUILESS_MAIN(TestMessagePort)
#include "test_messageport.moc"
