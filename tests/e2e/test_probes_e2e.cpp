#include "e2esupport.h"
#include "mactools_network.h"
#include "mounttools_mountstate.h"
#include "netnamespace.h"
#include "ping.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

namespace {

// The magic packet for 01:23:45:67:89:AB: six bytes 0xFF, then the address sixteen times.
QByteArray MagicPacketOf0123456789AB() {
    return QByteArray::fromHex("FFFFFFFFFFFF"
                               "0123456789AB0123456789AB0123456789AB0123456789AB"
                               "0123456789AB0123456789AB0123456789AB0123456789AB"
                               "0123456789AB0123456789AB0123456789AB0123456789AB"
                               "0123456789AB0123456789AB0123456789AB0123456789AB");
}

} // namespace

// Ping, ARP, Wake-on-LAN and the interface list against a peer host in a namespace of the test.
class TestProbesEndToEnd : public QObject {
    Q_OBJECT

    E2E::TPeerNetwork Network;

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        for (const char* Program : {"ping", "arp", "ip"})
            DROVANA_REQUIRE(!TestSupport::FindProgram(Program).isEmpty() ||
                                QFile::exists(QStringLiteral("/usr/sbin/") + Program),
                            QString::fromLatin1(Program) + " is not installed");
        const QString Failure = Network.Start();
        if (!Failure.isEmpty())
            QFAIL(qPrintable(Failure));
    }
    void cleanupTestCase() { Network.Stop(); }

    void pingAnswers() {
        QVERIFY(PingHost("127.0.0.1", 2, 2));
        QVERIFY(PingHost(E2E::TPeerNetwork::PeerAddress, 2, 2));
    }

    // An IPv6 literal answers as stored, bare or in brackets; it has no entry in the ARP table,
    // which holds IPv4 neighbours only, so no MAC address is made up for it.
    void ipv6Literals() {
        QVERIFY(PingHost("::1", 2, 2));
        QVERIFY(PingHost("[::1]", 2, 2));
        QCOMPARE(GetMACAddress("[::1]", false), QStringLiteral("00:00:00:00:00:00"));
    }

    // A host that answers is asked once, however many probes the caller allows.
    void pingStopsAtTheFirstAnswer() {
        for (const QString& Host : {QStringLiteral("127.0.0.1"), E2E::TPeerNetwork::PeerAddress}) {
            const TPingResult R = RunPing(Host, 3, 3);
            QVERIFY2(R.Answered, qPrintable(R.Output));
            QVERIFY2(R.Output.contains(QLatin1String("1 packets transmitted, 1 received")),
                     qPrintable(R.Output));
        }
    }

    void pingRefusesOptionsAsHosts() {
        QElapsedTimer Timer;
        Timer.start();
        QVERIFY(!PingHost("-c", 2, 2));
        QVERIFY(!PingHost("", 2, 2));
        QVERIFY(Timer.elapsed() < 1000);
    }

    void macAddressOfPeer() {
        const QString Expected = Network.PeerMAC().toUpper();
        QCOMPARE(Expected.size(), 17);
        QCOMPARE(GetMACAddress(E2E::TPeerNetwork::PeerAddress, false), Expected);
        QCOMPARE(GetMACAddress(E2E::TPeerNetwork::AbsentAddress, true), QStringLiteral("00:00:00:00:00:00"));
    }

    void interfacesText() {
        QCOMPARE(NetworkInterfacesText(), QStringLiteral("Name: Virtual Ethernet\nDevice: ") +
                                              Network.LocalDevice() +
                                              QStringLiteral("\nIP: 192.0.2.1\nStatus: ONLINE\n"));
        QVERIFY(IsNetworkActive());
    }

    void wakeOnLANToListener() {
        QUdpSocket Listener;
        QVERIFY(Listener.bind(QHostAddress::LocalHost, 0));
        SendWakeOnLAN("01:23:45:67:89:ab", "127.0.0.1", Listener.localPort());
        QCOMPARE(TestSupport::ReceiveDatagrams(Listener, 4),
                 QList<QByteArray>(4, MagicPacketOf0123456789AB()));
        // A short address sends nothing.
        SendWakeOnLAN("AA:BB:CC", "127.0.0.1", Listener.localPort());
        QVERIFY(!Listener.waitForReadyRead(300));
    }

    // With no broadcast address given the packet goes to 255.255.255.255 and reaches the peer.
    void wakeOnLANBroadcast() {
        QVERIFY(E2E::RunIp({"route", "add", "255.255.255.255/32", "dev", Network.LocalDevice()}));
        QProcess Listener;
        Listener.setProgram("ip");
        Listener.setArguments({"netns", "exec", Network.PeerNamespace(), "/usr/bin/python3", "-c",
                               "import socket,sys\n"
                               "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                               "s.bind(('0.0.0.0',40009))\n"
                               "s.settimeout(5)\n"
                               "print('ready',flush=True)\n"
                               "n=[s.recv(2048).hex() for _ in range(4)]\n"
                               "print(' '.join(n),flush=True)\n"});
        Listener.start();
        QVERIFY(Listener.waitForReadyRead(5000));
        QCOMPARE(Listener.readLine().trimmed(), QByteArray("ready"));
        SendWakeOnLAN("01:23:45:67:89:AB", "", 40009);
        QVERIFY(Listener.waitForFinished(10000));
        const QByteArray Hex = MagicPacketOf0123456789AB().toHex();
        QCOMPARE(Listener.readAll().trimmed(), Hex + ' ' + Hex + ' ' + Hex + ' ' + Hex);
        E2E::RunIp({"route", "del", "255.255.255.255/32", "dev", Network.LocalDevice()});
    }

    // With NetworkManager running, a service is named after its active connection.
    void networkManagerNames() {
        E2E::TSessionBus SystemBus;
        const E2E::TStartResult Started = SystemBus.Start(true);
        if (!Started.Ok)
            QFAIL(qPrintable(Started.Reason));
        E2E::TChild Manager;
        QVERIFY(Manager.Start("/usr/bin/python3",
                              {"-m", "dbusmock", "--system", "--template", "networkmanager"}, "/dev/null"));
        const QString Script = QStringLiteral(
            "import dbus,sys,time\n"
            "for _ in range(100):\n"
            "    try:\n"
            "        bus=dbus.SystemBus()\n"
            "        nm=bus.get_object('org.freedesktop.NetworkManager','/org/freedesktop/NetworkManager')\n"
            "        mock=dbus.Interface(nm,'org.freedesktop.DBus.Mock')\n"
            "        device=mock.AddEthernetDevice('mock_Ethernet1',sys.argv[1],100)\n"
            "        break\n"
            "    except dbus.exceptions.DBusException:\n"
            "        time.sleep(0.05)\n"
            "active='/org/freedesktop/NetworkManager/ActiveConnection/1'\n"
            "mock.AddObject(active,'org.freedesktop.NetworkManager.Connection.Active',{'Id':'Office "
            "LAN'},[])\n"
            "dbus.Interface(bus.get_object('org.freedesktop.NetworkManager',device),"
            "'org.freedesktop.DBus.Properties').Set('org.freedesktop.NetworkManager.Device','"
            "ActiveConnection',"
            "dbus.ObjectPath(active))\n");
        QCOMPARE(QProcess::execute("/usr/bin/python3", {"-c", Script, Network.LocalDevice()}), 0);
        QCOMPARE(NetworkInterfacesText(), QStringLiteral("Name: Office LAN\nDevice: ") +
                                              Network.LocalDevice() +
                                              QStringLiteral("\nIP: 192.0.2.1\nStatus: ONLINE\n"));
        Manager.Stop();
        SystemBus.Stop();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    }

    // Runs last: the peer goes away.
    void zzPeerTakenAway() {
        // A host that does not answer is asked once a second until the deadline. Its neighbour
        // entry names a hardware address nobody has, so the probes go out and vanish; a failed
        // neighbour lookup instead ends ping at its first probe with an error, however soon that
        // comes.
        const QString Peer = E2E::TPeerNetwork::PeerAddress;
        QVERIFY(E2E::RunIp({"neigh", "replace", Peer, "lladdr", "02:00:00:00:0d:ad", "nud", "permanent",
                            "dev", Network.LocalDevice()}));
        const TPingResult Dead = RunPing(Peer, 2, 2);
        QVERIFY(E2E::RunIp({"neigh", "del", Peer, "dev", Network.LocalDevice()}));
        QVERIFY(!Dead.Answered);
        QVERIFY2(Dead.Output.contains(QLatin1String(" 0 received")), qPrintable(Dead.Output));
        QVERIFY2(!Dead.Output.contains(QLatin1String("1 packets transmitted")), qPrintable(Dead.Output));

        QVERIFY(Network.SetPeerLinkUp(false));
        QVERIFY(!PingHost(Peer, 2, 2));
        QVERIFY(!IsNetworkActive());
        QCOMPARE(NetworkInterfacesText(), QStringLiteral("Name: Virtual Ethernet\nDevice: ") +
                                              Network.LocalDevice() +
                                              QStringLiteral("\nIP: N/A\nStatus: OFFLINE\n"));
        QVERIFY(Network.SetPeerLinkUp(true));
        E2E::RunIp({"link", "del", Network.LocalDevice()});
        QCOMPARE(NetworkInterfacesText(), QString());
    }
};

QTEST_GUILESS_MAIN(TestProbesEndToEnd)
#include "test_probes_e2e.moc"
