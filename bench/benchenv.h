#pragma once

// What the benchmarks that start servers, a desktop or the whole application stand on: their own
// network and mount namespaces (as the tests have them), an X server with a status-area host, the
// helper daemon, the application as a process of its own, and the figures they report.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>

#include "benchnamespace.h"
#include "eventpeers.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class QDBusMessage;

namespace BenchEnv {

// Runs the event loop for Ms (D-Bus peers of this process keep answering meanwhile).
void Pause(int Ms);
// Runs the event loop until Done() or TimeoutMs; Done()'s last value.
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs);

double Median(std::vector<double> Values);
// Median, 90th and 99th percentile and maximum of Values (seconds), as milliseconds counters.
void ReportTimes(benchmark::State& State, std::vector<double> Values, const char* Prefix = "");

// The preference file of Count shares (every fifth mounts when its server appears, a separator every
// 25), in the folder Folder (with a trailing slash) as the application's local preference folder.
// With WaitingOn (the first three parts of an address and its dot), every share instead mounts
// when its server appears, each on an address of that network from .10 on, and none is SSH.
void WritePreferences(const QString& Folder, int Count, const QString& WaitingOn = QString());

// Time on the processor, and times it went to sleep, of all threads of a process so far.
struct TCpuUse {
    double Seconds = 0;
    long long Wakeups = 0;
    // Time on the processor of the children it collected (a helper's pings).
    double ChildrenSeconds = 0;
    // The same by thread ("name/tid").
    std::map<QString, std::pair<double, long long>> Threads;
};
TCpuUse CpuUseOf(pid_t Pid);
// What each thread did between two readings, one line each (the threads that did anything).
QString ThreadUseBetween(const TCpuUse& Before, const TCpuUse& After);

// Echo requests sent from this process's network namespace so far, from the namespace's own ICMP
// counters: each is counted as it is sent, whether or not its link can carry it or anybody answers.
// -1 when the counters cannot be read.
qint64 EchoRequestsSent();

// What a process holds in memory now, from /proc/PID/status (bytes; 0 when it cannot be read).
struct TMemoryUse {
    double Resident = 0;
    // The most it has held at once so far.
    double PeakResident = 0;
    double Anonymous = 0;
    double FileBacked = 0;
    double Shared = 0;
};
TMemoryUse MemoryOf(pid_t Pid);
// Writes Use as one line, "Stage: rss ... MB" (10^6 bytes), to standard output.
void PrintMemory(const char* Stage, const TMemoryUse& Use);

// The status-area host of a desktop, on a session bus: the StatusNotifierWatcher that
// applications register their icons with. It then fetches the icon's properties, as a panel
// does before it draws it; an icon counts as shown once they have arrived.
class TTrayHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ Protocol)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)

public:
    ~TTrayHost() override;
    // Registers on the bus at Address; '' on success, else why not.
    QString Start(const QString& Address);
    bool HostRegistered() const { return true; }
    int Protocol() const { return 0; }
    QStringList Items() const { return FItems; }

    // Forgets the icons seen so far.
    void Reset();
    // Set once an icon was registered and its properties fetched.
    bool IconShown() const { return FShown; }

    // A click on the icon, as the status area sends it (the pointer at X, Y); false when no icon is
    // there. The reply is not waited for: what the click shows is watched on the X server.
    bool Activate(int X, int Y);
    // A click on the item labelled Label of the icon's menu, as a status area that draws the menu
    // itself sends it; '' on success, else why not.
    QString ClickMenuItem(const QString& Label);

public slots:
    void RegisterStatusNotifierItem(const QString& Service, const QDBusMessage& Message);
    void RegisterStatusNotifierHost(const QString& Service);

signals:
    void StatusNotifierItemRegistered(const QString& Service);
    void StatusNotifierHostRegistered();

private:
    QString FConnection;
    QStringList FItems;
    bool FShown = false;
    // Where the shown icon is, and the menu it exported.
    QString FItemOwner;
    QString FItemPath;
    QString FMenuPath;
};

// The top-level windows that the programs on an X server map and unmap, seen from outside as the
// desktop sees them: a menu (a window that bypasses the window manager) or an ordinary window.
class TWindowWatch : public QObject {
    Q_OBJECT
public:
    ~TWindowWatch() override;
    // '' on success, else why not.
    QString Start(const QString& Display);

    struct TMapped {
        xcb_window_t Window = 0;
        bool Popup = false;
        // When this process saw it.
        std::chrono::steady_clock::time_point At;
    };
    // Runs the event loop until a window (a Popup one, or an ordinary one) is mapped, or TimeoutMs;
    // the first such window since the last Forget, none after the time-out.
    std::optional<TMapped> WaitForMapped(bool Popup, int TimeoutMs);
    // Runs the event loop until Window is unmapped, or TimeoutMs; true when it was.
    bool WaitForUnmapped(xcb_window_t Window, int TimeoutMs);
    // Forgets the windows seen so far.
    void Forget();
    // Presses and releases Escape in Window (a menu closes then).
    void PressEscape(xcb_window_t Window);

private:
    void TakeEvents();

    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    xcb_keycode_t FEscape = 0;
    QSocketNotifier* FNotifier = nullptr;
    std::deque<TMapped> FMapped;
    std::deque<xcb_window_t> FUnmapped;
};

// A desktop session for the application: an X server on a free display, a session bus with GVfs on it, the
// tray host, and the helper daemon answering the application at AppProgram. Everything runs inside this
// process's namespaces and goes with this object.
class TDesktop {
public:
    ~TDesktop();
    // '' on success, else why not.
    QString Start(const QString& AppProgram, const QString& HelperProgram);
    // The application's environment: its own home and preference folder, this desktop, and a
    // pkexec that holds its prompt open until the application goes (no helper is installed here).
    QProcessEnvironment AppEnvironment(bool HelperAnswering) const;
    QString ConfigFolder() const;
    // Starts the helper again when it has gone (the application tells it to quit when it quits);
    // '' when it runs, else why not.
    QString KeepHelperRunning();
    QString Dir() const { return FDir.path(); }
    // The X server's display (":N").
    QString DisplayName() const { return FDisplay ? FDisplay->DisplayName() : QString(); }
    // '' while the X server runs, else how it ended.
    QString DisplayEnded() const;
    TTrayHost& Tray() { return FTray; }
    pid_t HelperPid() const { return pid_t(FHelper.Pid()); }

private:
    QTemporaryDir FDir;
    E2E::TSessionBus FBus;
    std::unique_ptr<TXvfb> FDisplay;
    E2E::THelperDaemon FHelper;
    QString FHelperProgram;
    QString FAppProgram;
    TTrayHost FTray;
};

} // namespace BenchEnv
