#include "benchnamespace.h"

#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchEnv {

namespace {

bool BringLoopbackUp() {
    const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    ifreq Request{};
    std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
    bool Ok = ::ioctl(Fd, SIOCGIFFLAGS, &Request) == 0;
    Request.ifr_flags |= IFF_UP | IFF_RUNNING;
    Ok = Ok && ::ioctl(Fd, SIOCSIFFLAGS, &Request) == 0;
    ::close(Fd);
    return Ok;
}

} // namespace

QString EnterPrivateNamespace() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root, for network and mount namespaces of its own");
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return QStringLiteral("cannot make network and mount namespaces");
    // Mounts made here stay here; /sys shows this network.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return QStringLiteral("cannot mount fresh /sys, /run and /tmp");
    ::mkdir("/run/lock", 0755);
    ::mkdir("/run/user", 0755);
    ::mkdir("/tmp/.X11-unix", 01777);
    ::chmod("/tmp/.X11-unix", 01777);
    if (!BringLoopbackUp())
        return QStringLiteral("cannot bring up loopback");
    // What the test support and the namespace guards look for.
    qputenv("DROVANA_IN_TEST_NAMESPACE", "1");
    return QString();
}

} // namespace BenchEnv
