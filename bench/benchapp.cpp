#include "benchapp.h"

#include "drovanaprogram.h"
#include "notificationcenter.h"
#include "statusarea.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

class TSilentCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification&) override {}
};

constexpr const char* InsideMarker = "DROVANA_BENCH_IN_NAMESPACE";

} // namespace

bool EnterBenchmarkNamespace(int argc, char** argv) {
    if (std::getenv(InsideMarker)) {
        std::system("ip link set lo up");
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755");
        return true;
    }
    if (::geteuid() != 0)
        return false;
    std::vector<char*> Args = {const_cast<char*>("unshare"),
                               const_cast<char*>("--net"),
                               const_cast<char*>("--mount"),
                               const_cast<char*>("--propagation"),
                               const_cast<char*>("private"),
                               const_cast<char*>("env"),
                               const_cast<char*>("DROVANA_BENCH_IN_NAMESPACE=1")};
    char Self[4096] = {};
    if (::readlink("/proc/self/exe", Self, sizeof Self - 1) <= 0)
        return false;
    Args.push_back(Self);
    for (int I = 1; I < argc; ++I)
        Args.push_back(argv[I]);
    Args.push_back(nullptr);
    ::execvp("unshare", Args.data());
    std::fprintf(stderr, "%s: cannot start in a namespace of its own: %s\n", argv[0], std::strerror(errno));
    return false;
}

int RunApplicationBenchmarks(int argc, char** argv, bool OwnSessionBus,
                             const std::function<void()>& Started) {
    QTemporaryDir Home;
    const QByteArray HomePath = QFile::encodeName(Home.path());
    // The application watches logind for sleep and GVfs for volumes: neither may be the desktop's
    // own, so no system bus answers, and the session bus is the one the benchmark started or none.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + HomePath + "/no-system-bus");
    if (!OwnSessionBus) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", HomePath);
    }
    qputenv("HOME", HomePath);
    qputenv("XDG_CONFIG_HOME", HomePath + "/.config");
    qputenv("XDG_DATA_HOME", HomePath + "/.local/share");
    qputenv("DROVANA_MESSAGE_PORT_DIR", HomePath);
    // No helper answers there, so start-up offers to install one: a stand-in pkexec declines at
    // once instead of asking the desktop for an administrator password.
    QFile Decline(Home.path() + QStringLiteral("/pkexec"));
    if (Decline.open(QIODevice::WriteOnly)) {
        Decline.write("#!/bin/sh\nexit 126\n");
        Decline.close();
        Decline.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", HomePath + ':' + qgetenv("PATH"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    TSilentCenter Center;
    SetNotificationCenter(&Center);
    SetStatusAreaProbe([] { return true; });
    CreateApplicationWindows();
    if (Started)
        Started();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyApplicationWindows();
    SetNotificationCenter(nullptr);
    return 0;
}
