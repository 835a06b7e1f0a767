#pragma once

#include <QString>

// A network of this test alone: the test process moves into a network namespace of its own
// (with loopback up) and gets a peer host in a second namespace over a veth pair. The addresses
// are from the documentation range 192.0.2.0/24 and exist only inside these namespaces.
namespace E2E {

class TPeerNetwork {
public:
    static inline const QString LocalAddress = QStringLiteral("192.0.2.1");
    static inline const QString PeerAddress = QStringLiteral("192.0.2.2");
    // An address on the link where nobody answers.
    static inline const QString AbsentAddress = QStringLiteral("192.0.2.3");

    ~TPeerNetwork() { Stop(); }
    // Why it failed, or '' on success.
    QString Start();
    void Stop();

    QString LocalDevice() const { return Local; }
    QString PeerNamespace() const { return Namespace; }
    // The peer's hardware address as the kernel prints it (lower case).
    QString PeerMAC() const;
    // Takes the peer's end of the link down or up again.
    bool SetPeerLinkUp(bool Up);
    // Runs a program inside the peer's namespace and returns its exit status.
    int RunInPeer(const QStringList& Command, QByteArray* Output = nullptr, int TimeoutMs = 20000);

private:
    QString Namespace;
    QString Local;
    QString Peer;
};

// Runs ip with Arguments; True on exit status 0.
bool RunIp(const QStringList& Arguments, QByteArray* Output = nullptr);

} // namespace E2E
