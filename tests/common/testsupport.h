#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

class QUdpSocket;
struct sockaddr_nl;

namespace TestSupport {

// True when the suite runs under continuous integration, where a missing prerequisite is a failure.
bool InCI();
// True inside the private network namespace that scripts/run-tests creates.
bool InTestNamespace();
QString SourceDir();
QString BuildDir();
// A file below tests/fixtures.
QString FixturePath(const QString& Name);
// A memory file system mounted on Folder (made when missing), and taken away again: only in a
// mount namespace of the test's own.
bool MountMemoryFileSystem(const QString& Folder);
bool UnmountFolder(const QString& Folder);
// The addresses (port and groups) of this process's netlink sockets of Protocol.
QList<sockaddr_nl> NetlinkSocketsOfThisProcess(int Protocol);
// Connects to Host:Port until it accepts or TimeoutMs has passed.
bool WaitForPort(const QString& Host, quint16 Port, int TimeoutMs);
// The datagrams that reach Socket until Count of them have come, or none came for WaitMs.
QList<QByteArray> ReceiveDatagrams(QUdpSocket& Socket, int Count, int WaitMs = 2000);
// The whole content of a file; empty when it cannot be read.
QByteArray ReadFile(const QString& Path);
// Writes Content as the whole of a file; false when it cannot be written.
bool WriteFile(const QString& Path, const QByteArray& Content);
// The same, making the folders it lies in first.
bool WriteFileInFolders(const QString& Path, const QByteArray& Content);
// Full path of a program found on PATH, or '' when there is none.
QString FindProgram(const QString& Name);
// The state letter of process Pid from /proc ('R', 'S', 'Z' for a zombie nobody reaped...), or 0
// when there is no such process.
char ProcessState(qint64 Pid);
// The number written in a file (a pid a script left behind); 0 when there is none.
qint64 NumberInFile(const QString& Path);
// The threads of this process now.
int ThreadCount();
// Calls Step every 10 ms from the event loop, nested loops included (those of a wait on the
// outside world), until it returns true.
void Every10ms(QObject* Owner, std::function<bool()> Step);

// The configuration of a D-Bus daemon of a test's own, in a folder: the bus listens there, lets
// anyone own and send anything, and starts only the services it was given. It reads none of the
// machine's or the desktop's service folders, so no notification daemon or file manager of a
// developer's desktop answers in place of a test's stand-in.
struct TBusConfiguration {
    QString Address;
    // For dbus-daemon: this configuration, in the foreground, without a pid file.
    QStringList Arguments;
    // '' when the configuration was written.
    QString ErrorText;
};
// Writes it into Folder (made where missing). Each of Activatable names a service whose file the
// bus takes from the system's service folder, such as "org.gtk.vfs.Daemon".
TBusConfiguration WriteBusConfiguration(const QString& Folder, const QStringList& Activatable = {});

// A file of the test's own put over a system file (/etc/hosts, /usr/bin/ping) for as long as it
// lives, by a bind mount: only in a test that has a mount namespace of its own (an e2e test).
class TFileStandIn {
public:
    // Over Target goes Source, or with Content given a file of that content made beside Source.
    TFileStandIn(const QString& Target, const QString& Source, const QByteArray& Content = QByteArray());
    ~TFileStandIn();
    TFileStandIn(const TFileStandIn&) = delete;
    TFileStandIn& operator=(const TFileStandIn&) = delete;
    // Why it is not in place; '' when it is.
    QString ErrorText() const { return Error; }

private:
    QByteArray Mounted;
    QString Error;
};

// Sets (or with a null value unsets) an environment variable for as long as it lives.
class TEnvironmentValue {
public:
    TEnvironmentValue(const char* AName, const QByteArray& Value)
        : Name(AName), WasSet(qEnvironmentVariableIsSet(AName)), Saved(qgetenv(AName)) {
        Value.isNull() ? qunsetenv(Name) : qputenv(Name, Value);
    }
    ~TEnvironmentValue() { WasSet ? qputenv(Name, Saved) : qunsetenv(Name); }
    TEnvironmentValue(const TEnvironmentValue&) = delete;
    TEnvironmentValue& operator=(const TEnvironmentValue&) = delete;

private:
    const char* Name;
    bool WasSet;
    QByteArray Saved;
};

} // namespace TestSupport

// A prerequisite of a test (a program, root, the test namespace): skipped outside CI with the
// reason, a failure under CI.
#define DROVANA_REQUIRE(Condition, Reason)                                                                   \
    do {                                                                                                     \
        if (!(Condition)) {                                                                                  \
            const QByteArray drovanaReason = QString(Reason).toUtf8();                                       \
            const QByteArray drovanaFailure = QByteArray("missing prerequisite: ") + drovanaReason;          \
            if (TestSupport::InCI())                                                                         \
                QFAIL(drovanaFailure.constData());                                                           \
            QSKIP(drovanaReason.constData());                                                                \
        }                                                                                                    \
    } while (false)
