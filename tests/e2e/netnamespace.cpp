/*
 * Runs the ip tool to build a network for this test alone. Start moves the calling process into
 * new network and mount namespaces and remounts /sys there. It then brings loopback up and adds a
 * named peer namespace joined to this one by a veth pair. Every command goes through Run, which
 * merges output and kills a child that overruns its timeout. Stop deletes the local veth end and
 * the peer namespace, then clears Namespace, so a later call, or one after a Start that failed
 * before naming the namespace, does nothing.
 */
#include "netnamespace.h"

#include <QProcess>
#include <QStandardPaths>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace E2E {

namespace {

// Returns the exit code only on a normal exit. A child that does not start within five seconds,
// overruns TimeoutMs or crashes gives -1 in each case. Output is filled only when the child
// finished in time.
int Run(const QString& Program, const QStringList& Arguments, QByteArray* Output, int TimeoutMs) {
    QProcess Process;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Program, Arguments);
    if (!Process.waitForStarted(5000))
        return -1;
    // Closing stdin lets a child that reads input see its end instead of waiting for it.
    Process.closeWriteChannel();
    if (!Process.waitForFinished(TimeoutMs)) {
        Process.kill();
        Process.waitForFinished(2000);
        return -1;
    }
    if (Output)
        *Output = Process.readAll();
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

QString IpProgram() {
    QString Path = QStandardPaths::findExecutable("ip");
    // PATH is searched first, then the sbin folders; an empty result means ip was found in
    // neither.
    return Path.isEmpty() ? QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin"}) : Path;
}

} // namespace

bool RunIp(const QStringList& Arguments, QByteArray* Output) {
    return Run(IpProgram(), Arguments, Output, 10000) == 0;
}

QString TPeerNetwork::Start() {
    if (IpProgram().isEmpty())
        return "ip is not installed";
    // From here on the calling process has its own network and mount namespaces, so the /sys
    // remount below stays inside this test.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return "cannot make a network namespace for the test";
    // /sys shows the network of the namespace that mounted it: mount it again for ours.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return "cannot mount /sys for the test's network";
    if (!RunIp({"link", "set", "lo", "up"}))
        return "cannot bring up loopback";
    // The pid keeps names apart between test processes: for pid 4321 the namespace is
    // drovana-peer-4321 and the ends are drv4321a and drv4321b.
    const QString Tag = QString::number(::getpid());
    Namespace = "drovana-peer-" + Tag;
    Local = "drv" + Tag + "a";
    Peer = "drv" + Tag + "b";
    if (!RunIp({"netns", "add", Namespace}))
        return "cannot add the peer namespace";
    if (!RunIp({"link", "add", Local, "type", "veth", "peer", "name", Peer}) ||
        !RunIp({"link", "set", Peer, "netns", Namespace}))
        return "cannot make the veth pair";
    if (!RunIp({"addr", "add", LocalAddress + "/24", "dev", Local}) || !RunIp({"link", "set", Local, "up"}) ||
        !RunIp({"-n", Namespace, "addr", "add", PeerAddress + "/24", "dev", Peer}) ||
        !RunIp({"-n", Namespace, "link", "set", "lo", "up"}) ||
        !RunIp({"-n", Namespace, "link", "set", Peer, "up"}))
        return "cannot configure the veth pair";
    return QString();
}

void TPeerNetwork::Stop() {
    if (Namespace.isEmpty())
        return;
    // Deleting one veth end also removes its partner in the peer namespace.
    RunIp({"link", "del", Local});
    RunIp({"netns", "del", Namespace});
    Namespace.clear();
}

QString TPeerNetwork::PeerMAC() const {
    QByteArray Output;
    RunIp({"-n", Namespace, "-o", "link", "show", Peer}, &Output);
    const qsizetype Ether = Output.indexOf("link/ether ");
    // Takes the 17 characters after the 11-character marker "link/ether ", the length of six hex
    // pairs with colons. Without the marker, for example once the namespace is gone, the result is
    // empty.
    return Ether < 0 ? QString() : QString::fromLatin1(Output.mid(Ether + 11, 17));
}

bool TPeerNetwork::SetPeerLinkUp(bool Up) {
    return RunIp({"-n", Namespace, "link", "set", Peer, Up ? "up" : "down"});
}

int TPeerNetwork::RunInPeer(const QStringList& Command, QByteArray* Output, int TimeoutMs) {
    // The value is Run's, so -1 also stands for a failed start, a timeout or a crash.
    return Run(IpProgram(), QStringList{"netns", "exec", Namespace} + Command, Output, TimeoutMs);
}

} // namespace E2E
