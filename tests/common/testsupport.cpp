/*
 * Helpers shared by the test suites; they keep no state apart from what the two RAII types in the
 * header hold. They cover where sources and build live, whole-file reading and writing, and
 * inspection of /proc and of this process's sockets. They also wait for a TCP port or for UDP
 * datagrams, and poll from the Qt event loop. WriteBusConfiguration writes a D-Bus daemon
 * configuration and returns how to start the daemon on it. MountMemoryFileSystem, UnmountFolder
 * and TFileStandIn call mount and umount2 directly, so they only succeed where this process may
 * mount.
 */
#include "testsupport.h"

#include <QTimer>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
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

// When the variable is unset, this falls back to the current folder, and so does BuildDir.
QString SourceDir() {
    return qEnvironmentVariable("DROVANA_SOURCE_DIR", QStringLiteral("."));
}

QString BuildDir() {
    return qEnvironmentVariable("DROVANA_BUILD_DIR", QStringLiteral("."));
}

QString FixturePath(const QString& Name) {
    return SourceDir() + QStringLiteral("/tests/fixtures/") + Name;
}

// mkpath also succeeds for a folder that already exists. The tmpfs is capped at one mebibyte by
// size=1m.
bool MountMemoryFileSystem(const QString& Folder) {
    return QDir().mkpath(Folder) &&
           ::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=1m") == 0;
}

// With no flags, a busy folder makes umount2 fail, and the result is false rather than a detached
// mount.
bool UnmountFolder(const QString& Folder) {
    return ::umount2(QFile::encodeName(Folder).constData(), 0) == 0;
}

// Every descriptor listed in /proc/self/fd is tried. getsockname fails on one that is not a
// socket, which skips it. The family and SO_PROTOCOL checks then keep only netlink sockets of
// Protocol.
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

// Each try gets a fresh socket and up to 200 ms to connect, then a 50 ms pause. A try begun just
// before the deadline can run past it by up to 250 ms. The wait blocks the thread and does not run
// the event loop.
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

// The outer condition only waits when nothing is queued, and the inner loop drains everything
// queued. So more than Count may come back: with Count 2 and three datagrams already queued, all
// three are returned. One WaitMs with nothing arriving ends the loop with what came so far.
QList<QByteArray> ReceiveDatagrams(QUdpSocket& Socket, int Count, int WaitMs) {
    QList<QByteArray> Received;
    while (Received.size() < Count && (Socket.hasPendingDatagrams() || Socket.waitForReadyRead(WaitMs)))
        while (Socket.hasPendingDatagrams()) {
            // The buffer is sized to the next datagram, so it is read whole.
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

// True only when the file opened, every byte was written and the flush succeeded; a short write
// gives false.
bool WriteFile(const QString& Path, const QByteArray& Content) {
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Content) == Content.size() &&
           File.flush();
}

// QFileInfo(Path).path() is the folder holding the file: /a/b for /a/b/c.txt.
bool WriteFileInFolders(const QString& Path, const QByteArray& Content) {
    return QDir().mkpath(QFileInfo(Path).path()) && WriteFile(Path, Content);
}

QString FindProgram(const QString& Name) {
    return QStandardPaths::findExecutable(Name);
}

// A Pid of 0 or below gives 0 before /proc is read.
char ProcessState(qint64 Pid) {
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (Pid <= 0 || !Stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) S ...": the name may hold blanks and parentheses, the state follows the last ")".
    const QByteArray Text = Stat.readAll();
    const qsizetype Close = Text.lastIndexOf(')');
    // For example, "42 (a) b) S 1" has its last ')' at the name's end. Two bytes on, past the ')'
    // and the blank, is 'S'. A text too short to reach that byte gives 0.
    return Close >= 0 && Close + 2 < Text.size() ? Text[Close + 2] : 0;
}

// The timer is a child of Owner, so it also ends when Owner is destroyed. Step moves into the
// lambda that the timer holds. After Step returns true, the timer stops and deletes itself later,
// so Step is not called again.
void Every10ms(QObject* Owner, std::function<bool()> Step) {
    auto* Timer = new QTimer(Owner);
    QObject::connect(Timer, &QTimer::timeout, Timer, [Timer, Step = std::move(Step)] {
        if (Step()) {
            Timer->stop();
            Timer->deleteLater();
        }
    });
    Timer->start(10);
}

// Each thread of the process has one folder under /proc/self/task.
int ThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The text is trimmed first. A missing file and text that is not a number both give 0, as does an
// actual 0.
qint64 NumberInFile(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return 0;
    return File.readAll().trimmed().toLongLong();
}

// Each failing step sets ErrorText and returns at once, with Address and Arguments left empty, so
// callers check ErrorText first. Any old service file is removed before the copy, because
// QFile::copy does not overwrite an existing file.
TBusConfiguration WriteBusConfiguration(const QString& Folder, const QStringList& Activatable) {
    TBusConfiguration Result;
    const QString Services = Folder + QStringLiteral("/services");
    if (!QDir().mkpath(Services)) {
        Result.ErrorText = QStringLiteral("cannot make ") + Services;
        return Result;
    }
    for (const QString& Name : Activatable) {
        const QString File = Name + QStringLiteral(".service");
        const QString Target = Services + QLatin1Char('/') + File;
        QFile::remove(Target);
        if (!QFile::copy(QStringLiteral("/usr/share/dbus-1/services/") + File, Target)) {
            Result.ErrorText = QStringLiteral("the service ") + Name + QStringLiteral(" is not installed");
            return Result;
        }
    }
    // The socket and service folder paths are HTML-escaped before they go into the XML, so a path
    // holding '&' or '<' still gives a well-formed file.
    const QString Socket = Folder + QStringLiteral("/bus");
    // The limits of a session bus: a test's bus is never the one to run short.
    const QString Text =
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <keep_umask/>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <servicedir>%2</servicedir>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
                       "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
                       "  <limit name=\"max_message_size\">1000000000</limit>\n"
                       "  <limit name=\"service_start_timeout\">120000</limit>\n"
                       "  <limit name=\"auth_timeout\">240000</limit>\n"
                       "  <limit name=\"max_completed_connections\">100000</limit>\n"
                       "  <limit name=\"max_connections_per_user\">100000</limit>\n"
                       "  <limit name=\"max_names_per_connection\">50000</limit>\n"
                       "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
                       "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
                       "</busconfig>\n")
            .arg(Socket.toHtmlEscaped(), Services.toHtmlEscaped());
    const QString ConfigurationFile = Folder + QStringLiteral("/bus.conf");
    if (!WriteFile(ConfigurationFile, Text.toUtf8())) {
        Result.ErrorText = QStringLiteral("cannot write ") + ConfigurationFile;
        return Result;
    }
    // Uses the same socket path as the listen element, so clients reach the daemon started with
    // Arguments.
    Result.Address = QStringLiteral("unix:path=") + Socket;
    Result.Arguments = {QStringLiteral("--config-file=") + ConfigurationFile, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile")};
    return Result;
}

// A null Content means Source is used as it is. Any non-null Content, even an empty one, first
// writes Source and the folders above it. Mounted is set only after the bind mount succeeded, so
// the destructor unmounts only what this object put in place.
TFileStandIn::TFileStandIn(const QString& Target, const QString& Source, const QByteArray& Content) {
    if (!Content.isNull() && !WriteFileInFolders(Source, Content)) {
        Error = QStringLiteral("cannot write ") + Source;
        return;
    }
    const QByteArray Path = QFile::encodeName(Target);
    if (::mount(QFile::encodeName(Source).constData(), Path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        // errno is read right after the failing mount, before anything else can change it.
        Error = QStringLiteral("cannot put %1 over %2: %3")
                    .arg(Source, Target, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    Mounted = Path;
}

// MNT_DETACH takes the bind mount off at once, even while the file is still open somewhere.
TFileStandIn::~TFileStandIn() {
    if (!Mounted.isEmpty())
        ::umount2(Mounted.constData(), MNT_DETACH);
}

} // namespace TestSupport
