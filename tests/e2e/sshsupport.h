#pragma once

#include "e2esupport.h"
#include "testaccounts.h"
#include "xvfb.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// SSH peers for end-to-end tests: an sshd on 127.0.0.1 with accounts of the test's own
// (TAccountDatabase), and an X display for terminal windows.
namespace E2E {

// sshd on port 2222 with two accounts: KeyUser logs in with this process's user's key (made in a
// temporary home folder that the account database gives this user for the test), PasswordUser
// with Password, and with any key that is put into its own home's .ssh/authorized_keys. This
// process's own account (LocalAccount(), whose name ssh uses when none is given) logs in with the
// same key. Each home folder holds hello.txt with the account's name.
class TSSHServer {
public:
    static constexpr int Port = 2222;
    static inline const QString KeyUser = QStringLiteral("drovanakey");
    static inline const QString PasswordUser = QStringLiteral("drovanapw");
    static inline const QString Password = QStringLiteral("pa ss'\"$(touch MARK)@x");

    ~TSSHServer() { Stop(); }
    TStartResult Start();
    void Stop();
    // Stops sshd and every session it runs where they are: connections stay open, and nothing
    // answers on them. Resume lets them go on.
    void Pause() { Server.SignalTree(SIGSTOP); }
    void Resume() { Server.SignalTree(SIGCONT); }

    // The name of this process's account.
    static QString LocalAccount();

    QString HomeOf(const QString& User) const;
    // The home folder this process's user has while the server runs.
    QString ClientHome() const;
    QString LogPath() const { return Dir.filePath(QStringLiteral("sshd.log")); }

private:
    QTemporaryDir Dir;
    TChild Server;
    TAccountDatabase Accounts;
};

// An X server (Xvfb) on a display it picks itself; sets DISPLAY for this process while it runs.
class TXDisplay {
public:
    ~TXDisplay() { Stop(); }
    TStartResult Start();
    void Stop();

private:
    std::unique_ptr<TXvfb> Server;
    QByteArray OldDisplay;
};

// The pids of this user's processes whose argument list holds Argument.
QList<qint64> ProcessesWithArgument(const QString& Argument);
// True when some process's argument list holds Text anywhere in one argument.
bool AnyProcessArgumentContains(const QString& Text);

} // namespace E2E
