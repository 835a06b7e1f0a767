#pragma once

#include "e2esupport.h"
#include "netnamespace.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Peers of the event tests: the real helper daemon serving this test process, a WebDAV server on
// the peer host of a TPeerNetwork, and logind as python3-dbusmock plays it on a stand-in system bus.
namespace E2E {

// The helper daemon started by the test on a socket in a temporary folder, with Client (this
// program when '') recorded as its one client (DROVANA_MESSAGE_PORT_DIR is set to the folder).
class THelperDaemon {
public:
    ~THelperDaemon() { Stop(); }
    TStartResult Start(const QString& Program, const QString& Client = QString());
    void Stop();
    // True while it runs: a client's QUITHELPER ends it.
    bool Running();
    qint64 Pid() const { return Daemon.processId(); }
    // Where its socket is.
    QString PortFolder() const { return Dir.path(); }

private:
    QTemporaryDir Dir;
    QProcess Daemon;
};

// rclone's WebDAV server for User and Password on the peer host, port Port, serving hello.txt
// ("peer"). Reached at TPeerNetwork::PeerAddress while the peer's link is up.
class TPeerWebDavServer {
public:
    static constexpr int Port = 8080;
    static inline const QString User = QStringLiteral("bob");
    static inline const QString Password = QStringLiteral("dav-secret");
    ~TPeerWebDavServer() { Stop(); }
    TStartResult Start(const TPeerNetwork& Network);
    void Stop() { Server.Stop(); }

private:
    QTemporaryDir Dir;
    TChild Server;
};

// logind of python3-dbusmock on a system bus of the test's own (DBUS_SYSTEM_BUS_ADDRESS is set to
// it while it runs), with what a test asks of it.
class TMockLogind {
public:
    ~TMockLogind() { Stop(); }
    TStartResult Start();
    void Stop();
    // Announces sleep (true) or the wake that follows (false).
    bool EmitPrepareForSleep(bool Start);
    // The delay and block locks held now, as "who|what|mode".
    QStringList Inhibitors();

private:
    TSessionBus Bus;
    TChild Mock;
    QString Connection;
};

// A second link of this machine (a veth pair of its own, both ends here, 198.51.100.1/24), so
// that the program stays online while the peer's link is down. Replaces one left from before.
bool AddStandbyLink();
void RemoveStandbyLink();

} // namespace E2E
