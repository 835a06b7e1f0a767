/*
 * Starts and drives the peers of the event tests. THelperDaemon writes a record naming the allowed
 * client executable and user, launches the helper with that record in its environment, and polls
 * until its message port can be reached. TPeerWebDavServer runs rclone inside the peer's network
 * namespace through ip netns exec. TMockLogind brings up a private bus as the system bus, runs
 * python3-dbusmock's logind template on it, and keeps a named connection for emitting signals and
 * listing locks. Each Start returns a reason when it fails.
 */
#include "eventpeers.h"

#include "messageport.h"
#include "testsupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace E2E {

namespace {

const QString HelperLabel = QStringLiteral("com.quillbrook.DrovanaHelper");
const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");

} // namespace

TStartResult THelperDaemon::Start(const QString& Program, const QString& Client) {
    if (!Dir.isValid())
        return {false, "no temporary folder"};
    // An empty Client means this test binary itself, read through /proc/self/exe so the resolved
    // executable is recorded; otherwise canonicalFilePath resolves relative and symlinked paths.
    const QString Executable = Client.isEmpty() ? QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))
                                                : QFileInfo(Client).canonicalFilePath();
    const QString Record = Dir.filePath(QStringLiteral("authorized-client"));
    // The record holds two lines, such as "Executable=/path/to/test" and "User=1000", the uid of
    // this process.
    WriteFile(Record, "Executable=" + QFile::encodeName(Executable) +
                          "\nUser=" + QByteArray::number(::getuid()) + "\n");
    qputenv("DROVANA_MESSAGE_PORT_DIR", Dir.path().toUtf8());
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("DROVANA_HELPER_CLIENT_FILE"), Record);
    Daemon.setProcessEnvironment(Environment);
    Daemon.setProcessChannelMode(QProcess::MergedChannels);
    Daemon.setStandardOutputFile(Dir.filePath(QStringLiteral("helper.log")));
    Daemon.start(Program, {});
    if (!Daemon.waitForStarted(5000))
        return {false, "the helper did not start: " + Daemon.errorString()};
    // The loop polls every 20 ms for up to 10 s until a port can be created at the helper's socket
    // path; a daemon that exits early ends the wait at once, with its log in the reason.
    QDeadlineTimer Deadline(10000);
    while (!TRemoteMessagePort::CreateAt(MessagePortPath(HelperLabel))) {
        if (Deadline.hasExpired() || Daemon.state() != QProcess::Running)
            return {false, "the helper does not answer: " +
                               QString::fromUtf8(ReadFile(Dir.filePath(QStringLiteral("helper.log"))))};
        QThread::msleep(20);
    }
    return {true, {}};
}

bool THelperDaemon::Running() {
    // A daemon that has ended is noticed here rather than by the event loop.
    return Daemon.state() == QProcess::Running && !Daemon.waitForFinished(0);
}

void THelperDaemon::Stop() {
    if (Daemon.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(Daemon.processId()), SIGTERM);
    if (!Daemon.waitForFinished(5000)) {
        ::kill(pid_t(Daemon.processId()), SIGKILL);
        Daemon.waitForFinished(5000);
    }
}

TStartResult TPeerWebDavServer::Start(const TPeerNetwork& Network) {
    if (!HaveProgram("rclone"))
        return {false, "rclone is missing"};
    const QString Root = MakeReadableFolder(Dir, "dav");
    // Serving a subfolder keeps rclone.conf and rclone.out in Root out of what clients can see.
    const QString Served = MakeReadableFolder(Dir, "dav/served");
    WriteFile(Served + "/hello.txt", "peer");
    // An empty configuration file keeps rclone from reading the user's own.
    WriteFile(Root + "/rclone.conf", "");
    if (!Server.Start("ip",
                      {"netns", "exec", Network.PeerNamespace(), "rclone", "serve", "webdav", Served,
                       "--addr", TPeerNetwork::PeerAddress + ':' + QString::number(Port), "--user", User,
                       "--pass", Password, "--config", Root + "/rclone.conf"},
                      Root + "/rclone.out"))
        return {false, "rclone did not start"};
    // The port is probed at the peer address, which is reachable only while the peer's link is up.
    if (!TestSupport::WaitForPort(TPeerNetwork::PeerAddress, Port, 10000))
        return {false,
                "rclone does not listen on the peer: " + QString::fromUtf8(ReadFile(Root + "/rclone.out"))};
    return {true, {}};
}

TStartResult TMockLogind::Start() {
    // Passing true makes the bus set DBUS_SYSTEM_BUS_ADDRESS, so the mock's --system lands on it.
    const TStartResult Started = Bus.Start(true);
    if (!Started.Ok)
        return Started;
    if (!Mock.Start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"}, "/dev/null"))
        return {false, "python3-dbusmock did not start"};
    Connection = QStringLiteral("drovana-test-logind");
    // A named connection to this bus, apart from the process's default system-bus connection.
    QDBusConnection::connectToBus(Bus.Address(), Connection);
    QDeadlineTimer Deadline(10000);
    while (!QDBusConnection(Connection).interface()->isServiceRegistered(LoginService).value()) {
        if (Deadline.hasExpired())
            return {false, "the mock logind did not come up"};
        QThread::msleep(20);
    }
    return {true, {}};
}

void TMockLogind::Stop() {
    if (!Connection.isEmpty())
        QDBusConnection::disconnectFromBus(Connection);
    Connection.clear();
    Mock.Stop();
    Bus.Stop();
    // The address is pointed at a socket that does not exist, so later system-bus connections fail
    // instead of reaching the stopped bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
}

bool TMockLogind::EmitPrepareForSleep(bool Start) {
    QDBusMessage Call =
        QDBusMessage::createMethodCall(LoginService, LoginPath, "org.freedesktop.DBus.Mock", "EmitSignal");
    // The mock's EmitSignal takes interface, signal name, signature "b", and the arguments as a
    // list of variants.
    Call << "org.freedesktop.login1.Manager"
         << "PrepareForSleep"
         << "b" << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(Start))});
    return QDBusConnection(Connection).call(Call).type() == QDBusMessage::ReplyMessage;
}

QStringList TMockLogind::Inhibitors() {
    const QDBusMessage Reply =
        QDBusConnection(Connection)
            .call(QDBusMessage::createMethodCall(LoginService, LoginPath, "org.freedesktop.login1.Manager",
                                                 "ListInhibitors"));
    QStringList Result;
    // An error reply or a reply without arguments yields an empty list.
    if (Reply.type() != QDBusMessage::ReplyMessage || Reply.arguments().isEmpty())
        return Result;
    const QDBusArgument List = Reply.arguments().first().value<QDBusArgument>();
    List.beginArray();
    while (!List.atEnd()) {
        QString What, Who, Why, Mode;
        uint User = 0, Pid = 0;
        List.beginStructure();
        // Each entry is a structure of what, who, why, mode, uid, pid, and only who, what and mode
        // are kept, such as "app|sleep|delay".
        List >> What >> Who >> Why >> Mode >> User >> Pid;
        List.endStructure();
        Result << Who + '|' + What + '|' + Mode;
    }
    List.endArray();
    return Result;
}

bool AddStandbyLink() {
    // Deleting first keeps the add from failing on a name left from before.
    RemoveStandbyLink();
    // && stops at the first failing step.
    return RunIp({"link", "add", "drvup0", "type", "veth", "peer", "name", "drvup1"}) &&
           RunIp({"addr", "add", "198.51.100.1/24", "dev", "drvup0"}) &&
           RunIp({"link", "set", "drvup1", "up"}) && RunIp({"link", "set", "drvup0", "up"});
}

void RemoveStandbyLink() {
    // Deleting one end of a veth pair removes both; the result is ignored when none exists.
    RunIp({"link", "del", "drvup0"});
}

} // namespace E2E
