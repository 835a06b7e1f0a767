#include "singleinstance.h"

#include "unixaddress.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What a later start sends. Anything else that arrives on the socket is dropped.
constexpr char StartedMessage[] = "started";
constexpr int RetryIntervalMs = 20;

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

void CloseFd(int& Fd) {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

} // namespace

TSingleInstance::TSingleInstance(QString Name, QString Folder)
    : FName(std::move(Name)), FFolder(std::move(Folder)) {}

TSingleInstance::~TSingleInstance() {
    delete FNotifier;
    if (FSocketFd >= 0) {
        // Still under the lock, so no newer first copy can have put its socket there yet.
        ::unlink(QFile::encodeName(FSocketPath).constData());
        CloseFd(FSocketFd);
    }
    CloseFd(FLockFd);
}

TSingleInstance::TClaim TSingleInstance::Claim(int TimeoutMs) {
    if (FFolder.isEmpty())
        FFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (FFolder.isEmpty()) {
        FError = QStringLiteral("this user has no private runtime folder");
        return icUnguarded;
    }
    // Another user who could enter the folder could take the lock first or answer in our place.
    struct stat Info {};
    if (::stat(QFile::encodeName(FFolder).constData(), &Info) != 0 || !S_ISDIR(Info.st_mode) ||
        Info.st_uid != ::geteuid() || (Info.st_mode & 077) != 0) {
        FError = FFolder + QStringLiteral(" is not a folder of this user alone");
        return icUnguarded;
    }
    FLockPath = FFolder + QLatin1Char('/') + FName + QStringLiteral(".lock");
    FSocketPath = FFolder + QLatin1Char('/') + FName + QStringLiteral(".socket");
    sockaddr_un Address{};
    if (!FillUnixAddress(FSocketPath, Address)) {
        FError = FSocketPath + QStringLiteral(" is too long for a socket name");
        return icUnguarded;
    }
    // Close-on-exec: a mount tool or daemon started later must not keep the lock alive after
    // this copy has ended.
    FLockFd =
        ::open(QFile::encodeName(FLockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLockFd < 0) {
        FError = QStringLiteral("cannot open ") + FLockPath + QStringLiteral(": ") + ErrnoText();
        return icUnguarded;
    }

    const QDeadlineTimer Deadline(TimeoutMs);
    for (;;) {
        if (::flock(FLockFd, LOCK_EX | LOCK_NB) == 0) {
            BecomeFirst();
            return icFirst;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            FError = QStringLiteral("cannot lock ") + FLockPath + QStringLiteral(": ") + ErrnoText();
            CloseFd(FLockFd);
            return icUnguarded;
        }
        // The holder may be between taking the lock and opening its socket, or its socket may be
        // full for a moment: try again until the time is up.
        if (TellFirst()) {
            CloseFd(FLockFd);
            return icHandedOver;
        }
        if (Deadline.hasExpired()) {
            FError =
                QStringLiteral("another copy holds ") + FLockPath + QStringLiteral(" but takes no message");
            CloseFd(FLockFd);
            return icNoAnswer;
        }
        QThread::msleep(RetryIntervalMs);
    }
}

bool TSingleInstance::BecomeFirst() {
    sockaddr_un Address{};
    FillUnixAddress(FSocketPath, Address);
    // What is there was left by a copy that ended without removing it: the lock is ours.
    ::unlink(Address.sun_path);
    FSocketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int On = 1;
    if (FSocketFd < 0 ||
        ::bind(FSocketFd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 ||
        ::setsockopt(FSocketFd, SOL_SOCKET, SO_PASSCRED, &On, sizeof On) != 0) {
        FError = QStringLiteral("later starts cannot reach this copy: ") + FSocketPath +
                 QStringLiteral(": ") + ErrnoText();
        CloseFd(FSocketFd);
        return false;
    }
    return true;
}

bool TSingleInstance::TellFirst() {
    sockaddr_un Address{};
    FillUnixAddress(FSocketPath, Address);
    const int Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0)
        return false;
    const ssize_t Sent = ::sendto(Fd, StartedMessage, sizeof StartedMessage - 1, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
    ::close(Fd);
    return Sent == ssize_t(sizeof StartedMessage - 1);
}

void TSingleInstance::Listen(QObject* Context, std::function<void()> Started) {
    FStarted = std::move(Started);
    if (FSocketFd < 0 || FNotifier)
        return;
    FNotifier = new QSocketNotifier(FSocketFd, QSocketNotifier::Read, Context);
    QObject::connect(FNotifier, &QSocketNotifier::activated, FNotifier, [this] { ReadStarts(); });
    // Starts that came while this copy was still starting up are waiting in the socket.
    ReadStarts();
}

void TSingleInstance::ReadStarts() {
    bool StartedAgain = false;
    for (;;) {
        char Data[64];
        iovec Vector{Data, sizeof Data};
        // Room for the sender's credentials, and for descriptors nobody should send: those are
        // closed rather than left open in this process.
        union {
            cmsghdr Align;
            char Buffer[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(8 * sizeof(int))];
        } Control{};
        msghdr Message{};
        Message.msg_iov = &Vector;
        Message.msg_iovlen = 1;
        Message.msg_control = Control.Buffer;
        Message.msg_controllen = sizeof Control.Buffer;
        const ssize_t Size = ::recvmsg(FSocketFd, &Message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (Size < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool FromThisUser = false;
        for (cmsghdr* Header = CMSG_FIRSTHDR(&Message); Header; Header = CMSG_NXTHDR(&Message, Header)) {
            if (Header->cmsg_level != SOL_SOCKET)
                continue;
            if (Header->cmsg_type == SCM_CREDENTIALS && Header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                ucred Sender{};
                std::memcpy(&Sender, CMSG_DATA(Header), sizeof Sender);
                FromThisUser = Sender.uid == ::geteuid();
            } else if (Header->cmsg_type == SCM_RIGHTS) {
                const size_t Count = (Header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t Index = 0; Index < Count; ++Index) {
                    int Fd = -1;
                    std::memcpy(&Fd, CMSG_DATA(Header) + Index * sizeof(int), sizeof Fd);
                    CloseFd(Fd);
                }
            }
        }
        if (FromThisUser && !(Message.msg_flags & MSG_TRUNC) &&
            QByteArray(Data, int(Size)) == QByteArray(StartedMessage))
            StartedAgain = true;
    }
    if (StartedAgain && FStarted)
        FStarted();
}
