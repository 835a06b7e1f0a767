// The network watcher on a network namespace of this test's own: a change the kernel reports is
// told, a message that another process sends to its socket is not.
#include "networkwatch.h"
#include "testsupport.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The port of this process's rtnetlink socket that listens to address changes: the watcher's.
uint32_t WatcherPort() {
    for (const sockaddr_nl& Address : TestSupport::NetlinkSocketsOfThisProcess(NETLINK_ROUTE))
        if (Address.nl_groups & RTMGRP_IPV4_IFADDR)
            return Address.nl_pid;
    return 0;
}

} // namespace

class TestNetworkWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(::geteuid() == 0, "needs root for a network namespace of its own");
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("ip")).isEmpty(), "ip is not installed");
        // Only this thread, and what it starts, moves: the changes made below are seen by nobody
        // else.
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, std::strerror(errno));
    }

    void onlyTheKernelIsHeard() {
        int Changes = 0;
        TNetworkWatcher Watcher([&Changes] { ++Changes; });
        QVERIFY2(Watcher.IsWatching(), qPrintable(Watcher.ErrorText()));
        const uint32_t Port = WatcherPort();
        QVERIFY(Port != 0);

        // A process's own socket sends the watcher what looks like a link coming up.
        const int Sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        QVERIFY(Sender >= 0);
        struct {
            nlmsghdr Header;
            ifinfomsg Link;
        } Message{};
        Message.Header.nlmsg_len = sizeof Message;
        Message.Header.nlmsg_type = RTM_NEWLINK;
        Message.Link.ifi_family = AF_UNSPEC;
        Message.Link.ifi_index = 1;
        Message.Link.ifi_flags = IFF_UP | IFF_RUNNING;
        sockaddr_nl To{};
        To.nl_family = AF_NETLINK;
        To.nl_pid = Port;
        const ssize_t Sent =
            ::sendto(Sender, &Message, sizeof Message, 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
        ::close(Sender);
        QCOMPARE(Sent, ssize_t(sizeof Message));
        QTest::qWait(TNetworkWatcher::FoldMs * 3);
        QCOMPARE(Changes, 0);

        // The kernel reports an address that comes: one change.
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"address", "add", "192.0.2.7/24", "dev", "lo"}), 0);
        QTRY_COMPARE(Changes, 1);
    }
};

QTEST_GUILESS_MAIN(TestNetworkWatch)
#include "test_networkwatch.moc"
