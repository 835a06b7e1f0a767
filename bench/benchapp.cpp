#include "benchapp.h"

#include "drovanaprogram.h"
#include "notificationcenter.h"
#include "statusarea.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

class TSilentCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification&) override {}
};

QString Failure;

} // namespace

QString ApplicationBenchFailure() {
    return Failure;
}

int RunApplicationBenchmarks(int argc, char** argv, const TBenchApplication& With) {
    QTemporaryDir Home;
    const QByteArray HomePath = QFile::encodeName(Home.path());
    // The application watches logind for sleep and GVfs for volumes: neither may be the desktop's
    // own, so no system bus answers, and the session bus is the one the benchmark started or none.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + HomePath + "/no-system-bus");
    if (!With.OwnSessionBus) {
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
    if (With.Prepare)
        Failure = With.Prepare();
    TSilentCenter Center;
    SetNotificationCenter(&Center);
    SetStatusAreaProbe([] { return true; });
    CreateApplicationWindows();
    if (With.Started)
        With.Started();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyApplicationWindows();
    SetNotificationCenter(nullptr);
    return 0;
}
