#include "networkwatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

TNetworkWatcher::TNetworkWatcher(std::function<void()> Changed, QObject* Parent)
    : QObject(Parent), FChanged(std::move(Changed)) {
    FSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (FSocket < 0) {
        FError = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    sockaddr_nl Address{};
    Address.nl_family = AF_NETLINK;
    Address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
        FError = QString::fromLocal8Bit(std::strerror(errno));
        ::close(FSocket);
        FSocket = -1;
        return;
    }
    FFold = new QTimer(this);
    FFold->setSingleShot(true);
    FFold->setInterval(FoldMs);
    connect(FFold, &QTimer::timeout, this, [this] {
        // From a copy: the function may stop or end this watcher.
        const std::function<void()> Changed = FChanged;
        if (Changed)
            Changed();
    });
    FNotifier = new QSocketNotifier(FSocket, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { ReadMessages(); });
}

TNetworkWatcher::~TNetworkWatcher() {
    // The notifier must not outlive its socket.
    delete FNotifier;
    if (FSocket >= 0)
        ::close(FSocket);
}

void TNetworkWatcher::Stop() {
    FChanged = nullptr;
    if (FFold)
        FFold->stop();
    if (FNotifier)
        FNotifier->setEnabled(false);
}

void TNetworkWatcher::ReadMessages() {
    // What the messages say is not needed: the application looks at the network itself. Only a
    // message from the kernel counts, so that no other process can stir the application.
    bool Changed = false;
    alignas(nlmsghdr) char Buffer[16384];
    for (;;) {
        sockaddr_nl Sender{};
        socklen_t SenderSize = sizeof Sender;
        const ssize_t Size =
            ::recvfrom(FSocket, Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr*>(&Sender), &SenderSize);
        if (Size < 0) {
            // Messages lost because the queue overflowed were changes too.
            if (errno == ENOBUFS)
                Changed = true;
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            break;
        }
        if (Sender.nl_pid == 0 && Size > 0)
            Changed = true;
    }
    if (Changed && !FFold->isActive())
        FFold->start();
}
