#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <linux/netlink.h>
#include <sys/mount.h>
#include <sys/socket.h>

namespace TestSupport {

bool InCI() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool InTestNamespace() {
    return qEnvironmentVariable("DROVANA_IN_TEST_NAMESPACE") == QLatin1String("1");
}

QString SourceDir() {
    return qEnvironmentVariable("DROVANA_SOURCE_DIR", QStringLiteral("."));
}

QString BuildDir() {
    return qEnvironmentVariable("DROVANA_BUILD_DIR", QStringLiteral("."));
}

QString FixturePath(const QString& Name) {
    return SourceDir() + QStringLiteral("/tests/fixtures/") + Name;
}

bool MountMemoryFileSystem(const QString& Folder) {
    return QDir().mkpath(Folder) &&
           ::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=1m") == 0;
}

bool UnmountFolder(const QString& Folder) {
    return ::umount2(QFile::encodeName(Folder).constData(), 0) == 0;
}

QList<sockaddr_nl> NetlinkSocketsOfThisProcess(int Protocol) {
    QList<sockaddr_nl> Sockets;
    for (const QString& Name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int Fd = Name.toInt();
        sockaddr_nl Address{};
        socklen_t Size = sizeof Address;
        int Kind = -1;
        socklen_t KindSize = sizeof Kind;
        if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Size) == 0 &&
            Address.nl_family == AF_NETLINK &&
            ::getsockopt(Fd, SOL_SOCKET, SO_PROTOCOL, &Kind, &KindSize) == 0 && Kind == Protocol)
            Sockets << Address;
    }
    return Sockets;
}

bool WaitForPort(const QString& Host, quint16 Port, int TimeoutMs) {
    QDeadlineTimer Deadline(TimeoutMs);
    while (!Deadline.hasExpired()) {
        QTcpSocket Socket;
        Socket.connectToHost(Host, Port);
        if (Socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QList<QByteArray> ReceiveDatagrams(QUdpSocket& Socket, int Count, int WaitMs) {
    QList<QByteArray> Received;
    while (Received.size() < Count && (Socket.hasPendingDatagrams() || Socket.waitForReadyRead(WaitMs)))
        while (Socket.hasPendingDatagrams()) {
            QByteArray Datagram(Socket.pendingDatagramSize(), '\0');
            Socket.readDatagram(Datagram.data(), Datagram.size());
            Received << Datagram;
        }
    return Received;
}

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

bool WriteFileInFolders(const QString& Path, const QByteArray& Content) {
    if (!QDir().mkpath(QFileInfo(Path).path()))
        return false;
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Content) == Content.size();
}

QString FindProgram(const QString& Name) {
    return QStandardPaths::findExecutable(Name);
}

char ProcessState(qint64 Pid) {
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (Pid <= 0 || !Stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) S ...": the name may hold blanks and parentheses, the state follows the last ")".
    const QByteArray Text = Stat.readAll();
    const qsizetype Close = Text.lastIndexOf(')');
    return Close >= 0 && Close + 2 < Text.size() ? Text[Close + 2] : 0;
}

qint64 NumberInFile(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return 0;
    return File.readAll().trimmed().toLongLong();
}

} // namespace TestSupport
