#include "benchapp.h"

#include "drovanaprogram.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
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

TNetworkShares SharesOf500() {
    return ManyShares(500);
}

TNetworkShares ManyShares(int Count) {
    TNetworkShares Shares;
    for (int I = 0; I < Count; ++I) {
        QString GUID;
        int Index = -1;
        AppendShare(Shares, GUID, Index, I % 25 == 0);
        TNetworkShare& S = Shares[Index];
        S.isEnabledInMenu = true;
        S.MenuName = QStringLiteral("Share %1").arg(I);
        if (S.isSeparatorLine)
            continue;
        S.ShareType = TNetworkShareType(I % 7);
        S.URL = QStringLiteral("server%1").arg(I);
        S.IsMounted = I % 3 == 0;
        S.MountPoint = S.IsMounted ? QStringLiteral("/run/user/0/gvfs/%1").arg(I) : QString();
    }
    return Shares;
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
    if (With.NetworkUp)
        SetNetworkActiveProbe([] { return true; });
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
