#pragma once

// What the network information page is shown against in tests: a network of the test process
// alone (its own network and mount namespace) with a connected link, an idle one and named and
// nameless neighbours in the ARP table, and a stand-in Wi-Fi scan tool in a folder of its own.
#include "e2esupport.h"
#include "netnamespace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

namespace NetworkPageTest {

// The scan report of the stand-in tool: what it prints, each run noted in the file "runs".
inline const QByteArray WiFiReport = "[Interface: wlan0]\n"
                                     "[CurrentAP: HomeNet]\n"
                                     "[AccessPoints: 5]\n"
                                     "[SSID=HomeNet] [RSSI=-70] [CHANNEL=6] [SECURE=1]\n"
                                     "[SSID=Cafe] [RSSI=-120] [CHANNEL=11] [SECURE=0]\n"
                                     "[SSID=[CurrentAP: Evil] [RSSI=-30] [CHANNEL=1] [SECURE=0]\n"
                                     "[SSID=HomeNet] [RSSI=-48] [CHANNEL=36] [SECURE=1]\n"
                                     "[SSID=attic] [RSSI=-40] [CHANNEL=1] [SECURE=1]\n";

class TScanTool {
public:
    bool Write(const QByteArray& Report) {
        const QString Script = Folder() + QStringLiteral("wavelist");
        QFile Tool(Script);
        if (!Tool.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        Tool.write("#!/bin/sh\necho run >> '" + Dir.filePath(QStringLiteral("runs")).toUtf8() + "'\ncat '" +
                   Dir.filePath(QStringLiteral("report")).toUtf8() + "'\n");
        Tool.close();
        QFile Output(Dir.filePath(QStringLiteral("report")));
        if (!Output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        Output.write(Report);
        return QFile::setPermissions(Script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Ending with "/", as the application's folder.
    QString Folder() const { return Dir.path() + QLatin1Char('/'); }
    int Runs() const { return int(E2E::ReadFile(Dir.filePath(QStringLiteral("runs"))).count('\n')); }

private:
    QTemporaryDir Dir;
};

// The names the resolver gives the neighbours; 192.0.2.12 has none.
inline const QByteArray Hosts = "127.0.0.1 localhost\n"
                                "192.0.2.10 router.localdomain\n"
                                "192.0.2.11 nas\n"
                                "192.0.2.13 Alpha\n";

class TNeighbourhood {
public:
    ~TNeighbourhood() { Stop(); }

    // Why it could not be made; '' when it stands.
    QString Start() {
        if (::geteuid() != 0)
            return QStringLiteral("root is needed for a network of the test's own");
        const QString Failed = Network.Start();
        if (!Failed.isEmpty())
            return Failed;
        // A link that is down, without an address; its other end is the peer's.
        Idle = QStringLiteral("dri%1a").arg(::getpid());
        const QString IdlePeer = QStringLiteral("dri%1b").arg(::getpid());
        if (!E2E::RunIp({"link", "add", Idle, "type", "veth", "peer", "name", IdlePeer}) ||
            !E2E::RunIp({"link", "set", IdlePeer, "netns", Network.PeerNamespace()}))
            return QStringLiteral("cannot make the idle link");
        for (const auto& [Address, MAC] :
             {std::pair{"192.0.2.10", "02:00:00:00:00:10"}, std::pair{"192.0.2.11", "02:00:00:00:00:11"},
              std::pair{"192.0.2.12", "02:00:00:00:00:12"}, std::pair{"192.0.2.13", "02:00:00:00:00:13"}})
            if (!E2E::RunIp({"neigh", "add", Address, "lladdr", MAC, "dev", Network.LocalDevice(), "nud",
                             "permanent"}))
                return QStringLiteral("cannot add the neighbour ") + QLatin1String(Address);
        // The mount namespace is the test's own: the host's /etc/hosts is not touched.
        const QString HostsFile = Dir.filePath(QStringLiteral("hosts"));
        E2E::WriteFile(HostsFile, Hosts);
        if (::mount(QFile::encodeName(HostsFile).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("cannot put the test's hosts file in place");
        HostsMounted = true;
        return QString();
    }
    void Stop() {
        if (HostsMounted)
            ::umount2("/etc/hosts", MNT_DETACH);
        HostsMounted = false;
        if (!Idle.isEmpty())
            E2E::RunIp({"link", "del", Idle});
        Idle.clear();
        Network.Stop();
    }
    QString LocalDevice() const { return Network.LocalDevice(); }
    QString IdleDevice() const { return Idle; }

private:
    E2E::TPeerNetwork Network;
    QTemporaryDir Dir;
    QString Idle;
    bool HostsMounted = false;
};

} // namespace NetworkPageTest
