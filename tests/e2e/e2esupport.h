#pragma once

#include "testsupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <utility>

// Real peers for end-to-end tests, started on 127.0.0.1 inside the test namespace with their
// configuration in a temporary folder, and stopped by their process id. Nothing they start is
// left running or mounted when the objects end.
namespace E2E {

class TAccountDatabase;

// Why a peer could not be started, for the test's failure message.
struct TStartResult {
    bool Ok = false;
    QString Reason;
};

// One program started by a test, stopped with SIGTERM (SIGKILL when it does not end) by its pid.
class TChild {
public:
    ~TChild() { Stop(); }
    bool Start(const QString& Program, const QStringList& Arguments, const QString& LogFile,
               const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment());
    void Stop();
    bool IsRunning() const;
    qint64 Pid() const { return Process ? Process->processId() : 0; }
    // Sends Signal to the program and to every process it started (SIGSTOP makes a server that
    // has stopped answering, SIGCONT wakes it again).
    void SignalTree(int Signal) const;

private:
    std::unique_ptr<QProcess> Process;
};

// Starts a server and waits until it accepts connections on Port of 127.0.0.1; the reason it
// failed carries what the server wrote to Diagnostics.
TStartResult StartListening(TChild& Server, const QString& Program, const QStringList& Arguments,
                            const QString& LogFile, quint16 Port, const QString& Diagnostics);

// Writes the configuration fixture Fixture (below tests/fixtures) to Target, with each "@KEY@" of
// Values replaced by its value.
TStartResult WriteConfiguration(const QString& Fixture, const QString& Target,
                                const QList<std::pair<QString, QString>>& Values);

// True when this process has a mount namespace of its own (not its parent's), so that nothing it
// mounts reaches any other process of the test run. Every end-to-end test makes one before it
// starts (tests/common/namespaceguard.cpp).
bool InPrivateMountNamespace();

// Runs Program (found as HaveProgram finds it) to its end with Input on its standard input; its
// exit code, or -1 when it did not start, crashed or ran longer than 20 seconds.
int RunQuietly(const QString& Program, const QStringList& Arguments, const QByteArray& Input = {});

// True when Path is a mount point in this process's mount namespace.
bool IsMountPoint(const QString& Path);

// A folder below /tmp that servers running as other users can read.
QString MakeReadableFolder(const QTemporaryDir& Base, const QString& Name);
void WriteFile(const QString& Path, const QByteArray& Content);
using TestSupport::ReadFile;

// Another user of this machine, with no privileges of the test's.
constexpr uint OtherUser = 65534;

// Runs Command as OtherUser, with Home as its home folder, to its end; true when it succeeded.
bool RunAsOtherUser(const QStringList& Command, const QString& Home);

// A FUSE mount that OtherUser makes (rclone, of an empty folder of theirs) in a folder of theirs,
// under a source name of their choosing, as anyone may; taken away again when the object goes.
class TOtherUsersMount {
public:
    ~TOtherUsersMount();
    // Mounts it in a folder below Base, with the source name Source.
    TStartResult Mount(const QTemporaryDir& Base, const QString& Source);
    // The other user takes it away; true when it is gone.
    bool Unmount();
    QString MountPoint() const { return Folder; }

private:
    QString Home;
    QString Folder;
};

// A private session bus with GVfs on it: sets DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and HOME
// for this process. Must start before the first GIO call of the process. As a stand-in system
// bus it sets DBUS_SYSTEM_BUS_ADDRESS only.
class TSessionBus {
public:
    ~TSessionBus() { Stop(); }
    TStartResult Start(bool AsSystemBus = false);
    void Stop();
    QString RuntimeDir() const { return Dir.path() + QStringLiteral("/runtime"); }
    QString Address() const { return BusAddress; }

private:
    QTemporaryDir Dir;
    QString BusAddress;
    bool SystemBus = false;
    TChild Daemon;
};

// A settings portal (python3-dbusmock) on Bus, started first as a session bus of its own.
TStartResult StartSettingsPortal(TSessionBus& Bus, TChild& Portal);
// Makes the portal of the session bus answer the desktop's colour scheme with Value (0 no
// preference, 1 dark, 2 light); waits for the portal to be there.
bool AnswerColorScheme(int Value);

// polkit's authority (python3-dbusmock's polkitd template) on a private system bus, which
// authorises only the actions it is told to. The bus lives as long as the object, because Qt keeps
// the process's one system-bus connection; the authority can be stopped and started on it.
class TPolkitAuthority {
public:
    ~TPolkitAuthority() { Stop(); }
    TStartResult Start();
    // Returns once the bus has seen the authority go, so that no later call is still sent to it.
    void StopAuthority();
    void Stop();
    // True when the authority took the list.
    bool Allow(const QStringList& Actions);
    QString BusAddress() const { return Bus.Address(); }

private:
    bool WaitForAuthorityName(bool Owned);

    QTemporaryDir Dir;
    TSessionBus Bus;
    bool BusStarted = false;
    TChild Authority;
};

// Samba on port 4455 of 127.0.0.1 and of ::1: share "private" for User with Password, share
// "public" for guests. Each holds hello.txt with the share's name; "public" also a folder "Sub" with
// hello.txt ("public sub").
// "Projects Archive 2024" (guests, a "|" in its comment) shows the same folder as "public" under a long name.
// User is an account of the test's own (TAccountDatabase).
class TSambaServer {
public:
    static constexpr int Port = 4455;
    static inline const QString User = QStringLiteral("drovanasmb");
    static inline const QString Password = QStringLiteral("smb-secret 1");
    TSambaServer();
    ~TSambaServer();
    // Listens on Port and on the ports of AlsoOn (445, the standard one, for a share without a
    // port of its own).
    TStartResult Start(const QList<int>& AlsoOn = {});
    void Stop();
    // Stops every smbd process where it is, so that the server takes connections but answers
    // nothing; Resume lets it go on.
    void Pause() { Server.SignalTree(SIGSTOP); }
    void Resume() { Server.SignalTree(SIGCONT); }

private:
    QTemporaryDir Dir;
    TChild Server;
    std::unique_ptr<TAccountDatabase> Accounts;
};

// vsftpd on port 2121 with anonymous access to a folder holding hello.txt ("ftp"); no logins.
class TFtpServer {
public:
    static constexpr int Port = 2121;
    ~TFtpServer() { Stop(); }
    TStartResult Start();
    void Stop() { Server.Stop(); }

private:
    QTemporaryDir Dir;
    TChild Server;
};

// rclone's WebDAV server on port 8080 for User and Password, serving hello.txt ("webdav").
class TWebDavServer {
public:
    static constexpr int Port = 8080;
    static inline const QString User = QStringLiteral("bob");
    static inline const QString Password = QStringLiteral("dav-secret");
    ~TWebDavServer() { Stop(); }
    TStartResult Start();
    void Stop() { Server.Stop(); }

private:
    QTemporaryDir Dir;
    TChild Server;
};

// nfs-ganesha (NFSv3, with rpcbind) exporting a folder holding hello.txt ("nfs") as /export.
class TNfsServer {
public:
    ~TNfsServer() { Stop(); }
    TStartResult Start();
    void Stop();

private:
    QTemporaryDir Dir;
    TChild Rpcbind;
    TChild Ganesha;
};

// Every process below Parent, deepest first, whoever runs them.
QList<qint64> Descendants(qint64 Parent);

// Sends Signal to the process Pid and to every process descended from it.
void SignalProcessTree(qint64 Pid, int Signal);

// True when a process of the process group Group still runs (one that only waits to be collected
// does not count).
bool ProcessGroupRuns(qint64 Group);

// True when the program can be found on PATH or in the sbin folders.
bool HaveProgram(const QString& Name);

} // namespace E2E
