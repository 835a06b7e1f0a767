/*
 * Provides helpers for benchmarks that run the real application on a private desktop. It includes
 * event-loop waits, percentile counters, a generated preferences file, and readers of CPU,
 * wake-up, ICMP and memory figures from /proc. TTrayHost plays the status-area watcher on its own
 * D-Bus connection: it learns of the application's icon, then clicks it or an item of its exported
 * menu. TWindowWatch listens on the X root window for windows being mapped and unmapped, and sends
 * Escape to a window. TDesktop starts Xvfb, a session bus, the tray host, the file-system daemon
 * and the helper, in that order, and gives the environment the application must be started with.
 */
#include "benchenv.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace BenchEnv {

using E2E::ReadFile;

namespace {

// Reports failure on an open error or a short write. Otherwise it returns whether the permissions
// could be set.
bool WriteFile(const QString& Path, const QByteArray& Content, QFileDevice::Permissions Mode) {
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Content) != Content.size())
        return false;
    File.close();
    return File.setPermissions(Mode);
}

} // namespace

// Runs a nested event loop for Ms milliseconds, so queued events and D-Bus replies are still
// handled while waiting.
void Pause(int Ms) {
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs) {
    const QDeadlineTimer Deadline(TimeoutMs);
    // Sleeps between events instead of spinning, so that the program measured has the processors.
    QTimer Tick;
    // The 5 ms timer wakes processEvents at least that often, so Done and the deadline are checked
    // again even when no other event arrives.
    Tick.start(5);
    while (!Done()) {
        if (Deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Takes Values by copy so it can sort them. Returns 0 when empty. For an even count, it returns
// the higher of the two middle values: for {1, 2, 3, 4}, it returns 3.
double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

void ReportTimes(benchmark::State& State, std::vector<double> Values, const char* Prefix) {
    if (Values.empty())
        return;
    std::sort(Values.begin(), Values.end());
    // Nearest-rank percentile, converted from seconds to milliseconds. With 10 values, 0.5 gives
    // index round(4.5) = 5, 0.9 gives round(8.1) = 8, and 0.99 gives round(8.91) = 9. The min
    // keeps the index inside the list.
    const auto At = [&Values](double Fraction) {
        return Values[std::min(Values.size() - 1, size_t(double(Values.size() - 1) * Fraction + 0.5))] * 1e3;
    };
    const std::string P = Prefix;
    State.counters[P + "median_ms"] = At(0.5);
    State.counters[P + "p90_ms"] = At(0.9);
    State.counters[P + "p99_ms"] = At(0.99);
    State.counters[P + "max_ms"] = Values.back() * 1e3;
}

// Folder is joined to the file name without a separator, so it must end in '/'. Each share gets a
// GUID ending in its index padded to twelve digits. Its section number is the index plus one.
void WritePreferences(const QString& Folder, int Count, const QString& WaitingOn) {
    QByteArray Text = "[Location]\nPath=" + QFile::encodeName(Folder) +
                      "\n\n[Info]\nFormatVersion=3\nShareCount=" + QByteArray::number(Count) +
                      "\n\n[Application]\nShowNotifications=1\nUseSSHStatusPolling=1\nSSHStatusFrequency=5\n"
                      "SuccessFullPingRequired=1\n\n";
    static const char* const Types[] = {"stSMB", "stNFS", "stWebDav", "stFTP", "stSSH", "stSSHFS"};
    static const char* const PingedTypes[] = {"stSMB", "stNFS", "stWebDav", "stFTP", "stSSHFS"};
    const bool Waiting = !WaitingOn.isEmpty();
    for (int I = 0; I < Count; ++I) {
        const QByteArray N = QByteArray::number(I);
        // Separator lines, one every 25 entries, appear only in the list without WaitingOn.
        const bool Separator = !Waiting && I % 25 == 0;
        const QByteArray Address = Waiting ? QByteArray(WaitingOn.toUtf8() + QByteArray::number(10 + I))
                                           : QByteArray("127.0.0." + QByteArray::number(I % 250 + 1));
        // Types cycle over the six kinds by I % 6. When waiting, they cycle over the five pinged
        // kinds by I % 5 instead.
        const char* Type = Separator ? "stSeparator" : Waiting ? PingedTypes[I % 5] : Types[I % 6];
        // When waiting, every share mounts on appearing. Otherwise only every fifth entry that is
        // not a separator does: 5, 10, 15, 20 and 30, but not 0 or 25.
        const bool OnAppear = Waiting || (I % 5 == 0 && !Separator);
        Text += "[Share_" + QByteArray::number(I + 1) + "]\nShareGUID={00000000-0000-0000-0000-" +
                N.rightJustified(12, '0') + "}\nisSeparatorLine=" + (Separator ? "1" : "0") +
                "\nisEnabledInMenu=1\nMenuName=Share " + N + " on the office server\nURL=" + Address +
                "\nRemotePath=/projects/" + N + "\nShareType=" + Type +
                "\nUsername=\nPassword=\nUseVolumes=1\nAutoMount=0\n" +
                "AutoMountOnAppear=" + (OnAppear ? "1" : "0") + "\n\n";
    }
    QDir().mkpath(Folder);
    WriteFile(Folder + QStringLiteral("Drovana.Preferences.ini"), Text,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TCpuUse CpuUseOf(pid_t Pid) {
    TCpuUse Use;
    // The fields after the command name, which may hold blanks; cutime and cstime are fields 16 and 17.
    const QByteArray Stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(Pid));
    // Skipping ") " after the last ')' leaves field 3 at position 0, so field N sits at position N
    // - 3. Missing fields read as 0.
    const QList<QByteArray> Fields = Stat.mid(Stat.lastIndexOf(')') + 2).split(' ');
    const double Tick = double(::sysconf(_SC_CLK_TCK));
    // Clock ticks divided by ticks per second give seconds.
    Use.ChildrenSeconds = (Fields.value(16 - 3).toDouble() + Fields.value(17 - 3).toDouble()) / Tick;
    const QString Tasks = QStringLiteral("/proc/%1/task").arg(Pid);
    for (const QString& Task : QDir(Tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString Folder = Tasks + QLatin1Char('/') + Task;
        const QByteArray Run = ReadFile(Folder + QStringLiteral("/schedstat"));
        // The first number of schedstat is the thread's time on a processor in nanoseconds.
        const double Seconds = Run.left(Run.indexOf(' ')).toDouble() / 1e9;
        long long Wakeups = 0;
        for (const QByteArray& Line : ReadFile(Folder + QStringLiteral("/status")).split('\n'))
            if (Line.startsWith("voluntary_ctxt_switches:"))
                Wakeups = Line.mid(Line.indexOf(':') + 1).trimmed().toLongLong();
        Use.Seconds += Seconds;
        Use.Wakeups += Wakeups;
        const QString Name = QString::fromUtf8(ReadFile(Folder + QStringLiteral("/comm")).trimmed());
        // Keyed by "name/tid", so two threads with the same name stay apart.
        Use.Threads[Name + QLatin1Char('/') + Task] = {Seconds, Wakeups};
    }
    return Use;
}

// Only threads listed in After are reported; a thread absent from Before counts from zero. A
// thread shows only when its time or its voluntary switches grew.
QString ThreadUseBetween(const TCpuUse& Before, const TCpuUse& After) {
    QString Text;
    for (const auto& [Thread, Use] : After.Threads) {
        const auto Earlier = Before.Threads.find(Thread);
        const bool Known = Earlier != Before.Threads.end();
        const double Seconds = Use.first - (Known ? Earlier->second.first : 0);
        const long long Wakeups = Use.second - (Known ? Earlier->second.second : 0);
        if (Wakeups > 0 || Seconds > 0)
            Text += QStringLiteral("  %1: %2 ms, %3 wake-ups\n")
                        .arg(Thread)
                        .arg(Seconds * 1e3, 0, 'f', 1)
                        .arg(Wakeups);
    }
    return Text;
}

qint64 EchoRequestsSent() {
    // Two lines "Icmp: NAME..." and "Icmp: VALUE...", the values in the order of the names.
    QList<QByteArray> Names;
    for (const QByteArray& Line : ReadFile(QStringLiteral("/proc/net/snmp")).split('\n')) {
        if (!Line.startsWith("Icmp: "))
            continue;
        const QList<QByteArray> Fields = Line.simplified().split(' ');
        // The first Icmp line holds the names and the second holds the values.
        if (Names.isEmpty()) {
            Names = Fields;
            continue;
        }
        const qsizetype At = Names.indexOf("OutEchos");
        bool Ok = false;
        // Position 0 is the "Icmp:" label itself, so a real column is at a position above 0.
        // Returns -1 when the column is missing or its value does not parse, and also when no
        // value line follows.
        const qint64 Count = At > 0 && At < Fields.size() ? Fields[At].toLongLong(&Ok) : -1;
        return Ok ? Count : -1;
    }
    return -1;
}

TMemoryUse MemoryOf(pid_t Pid) {
    TMemoryUse Use;
    const std::pair<const char*, double*> Fields[] = {{"VmRSS:", &Use.Resident},
                                                      {"VmHWM:", &Use.PeakResident},
                                                      {"RssAnon:", &Use.Anonymous},
                                                      {"RssFile:", &Use.FileBacked},
                                                      {"RssShmem:", &Use.Shared}};
    // Fields that are absent from the status file keep their default values.
    for (const QByteArray& Line : ReadFile(QStringLiteral("/proc/%1/status").arg(Pid)).split('\n'))
        for (const auto& [Name, Value] : Fields)
            if (Line.startsWith(Name))
                // "VmRSS:	   51234 kB"
                *Value = Line.mid(int(std::strlen(Name))).trimmed().split(' ').value(0).toDouble() * 1024;
    return Use;
}

void PrintMemory(const char* Stage, const TMemoryUse& Use) {
    std::printf("%s: rss %.1f MB (peak %.1f; anonymous %.1f, files %.1f, shared %.1f)\n", Stage,
                Use.Resident / 1e6, Use.PeakResident / 1e6, Use.Anonymous / 1e6, Use.FileBacked / 1e6,
                Use.Shared / 1e6);
    std::fflush(stdout);
}

// ---- the status-area host

TTrayHost::~TTrayHost() {
    // Drops the connection that Start opened under its own name.
    if (!FConnection.isEmpty())
        QDBusConnection::disconnectFromBus(FConnection);
}

QString TTrayHost::Start(const QString& Address) {
    // A connection of its own: each desktop has its own bus, and a host of its own on it.
    static int Hosts = 0;
    // The counter gives every host a distinct connection name, so two hosts never share one
    // connection.
    FConnection = QStringLiteral("bench-tray-host-%1").arg(++Hosts);
    QDBusConnection Bus = QDBusConnection::connectToBus(Address, FConnection);
    if (!Bus.isConnected())
        return QStringLiteral("the tray host cannot reach the session bus: ") + Bus.lastError().message();
    // Exported as the watcher object and service on the bus at Address, so the application
    // registers its icon here.
    if (!Bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                QDBusConnection::ExportAllSignals) ||
        !Bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return QStringLiteral("the tray host cannot register: ") + Bus.lastError().message();
    return QString();
}

void TTrayHost::Reset() {
    FItems.clear();
    // Forgets the registered item, so Activate and ClickMenuItem fail until the next item reports
    // an icon.
    FShown = false;
    FItemOwner.clear();
    FItemPath.clear();
    FMenuPath.clear();
}

bool TTrayHost::Activate(int X, int Y) {
    // Only an item whose properties reported an icon can be clicked.
    if (!FShown)
        return false;
    QDBusMessage Click = QDBusMessage::createMethodCall(
        FItemOwner, FItemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    Click << X << Y;
    return QDBusConnection(FConnection).send(Click);
}

namespace {

// The id of the item labelled Label in a layout of a menu exported as "com.canonical.dbusmenu"
// ("(ia{sv}av)", each child a variant of the same); -1 when there is none.
int FindMenuItem(const QDBusArgument& Layout, const QString& Label) {
    int Id = -1;
    QVariantMap Properties;
    Layout.beginStructure();
    Layout >> Id >> Properties;
    // Depth-first search: the first match in pre-order wins. Every child is still read after a
    // match, because the array must be consumed to its end before it can be closed.
    int Found = Properties.value(QStringLiteral("label")).toString() == Label ? Id : -1;
    Layout.beginArray();
    while (!Layout.atEnd()) {
        QDBusVariant Child;
        Layout >> Child;
        if (Found < 0)
            Found = FindMenuItem(Child.variant().value<QDBusArgument>(), Label);
    }
    Layout.endArray();
    Layout.endStructure();
    return Found;
}

} // namespace

QString TTrayHost::ClickMenuItem(const QString& Label) {
    // Works only after RegisterStatusNotifierItem has seen an icon that exported a menu path.
    if (!FShown || FMenuPath.isEmpty())
        return QStringLiteral("the icon exported no menu");
    const QString Interface = QStringLiteral("com.canonical.dbusmenu");
    QDBusMessage Ask =
        QDBusMessage::createMethodCall(FItemOwner, FMenuPath, Interface, QStringLiteral("GetLayout"));
    // GetLayout from the root (id 0) at unlimited depth (-1), asking only for labels.
    Ask << 0 << -1 << QStringList{QStringLiteral("label")};
    // Blocks for up to 20 s. The reply carries a revision and then the layout, so the layout is
    // argument 1.
    const QDBusMessage Layout = QDBusConnection(FConnection).call(Ask, QDBus::Block, 20000);
    if (Layout.type() != QDBusMessage::ReplyMessage || Layout.arguments().size() < 2)
        return QStringLiteral("the menu's layout did not come: ") + Layout.errorMessage();
    const int Id = FindMenuItem(Layout.arguments().at(1).value<QDBusArgument>(), Label);
    if (Id < 0)
        return QStringLiteral("the menu has no item \"%1\"").arg(Label);
    QDBusMessage Click =
        QDBusMessage::createMethodCall(FItemOwner, FMenuPath, Interface, QStringLiteral("Event"));
    // The arguments are the item id, the event name, an empty-valued variant as data, and a zero
    // timestamp.
    Click << Id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    if (!QDBusConnection(FConnection).send(Click))
        return QStringLiteral("the click could not be sent");
    return QString();
}

void TTrayHost::RegisterStatusNotifierItem(const QString& Service, const QDBusMessage& Message) {
    // Either a bus name (the item at /StatusNotifierItem) or an object path of the caller.
    const bool IsPath = Service.startsWith(QLatin1Char('/'));
    const QString Owner = IsPath ? Message.service() : Service;
    const QString Path = IsPath ? Service : QStringLiteral("/StatusNotifierItem");
    // The owner is recorded and announced at once. The item is taken as shown only later, when its
    // properties arrive.
    FItems << Owner;
    emit StatusNotifierItemRegistered(Owner);
    QDBusMessage Get = QDBusMessage::createMethodCall(
        Owner, Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    Get << QStringLiteral("org.kde.StatusNotifierItem");
    // Asks for the properties asynchronously, so the application's registration call is not held
    // up waiting on the application itself.
    auto* Watcher = new QDBusPendingCallWatcher(QDBusConnection(FConnection).asyncCall(Get), this);
    connect(Watcher, &QDBusPendingCallWatcher::finished, this,
            [this, Owner, Path](QDBusPendingCallWatcher* W) {
                const QDBusPendingReply<QVariantMap> Reply = *W;
                // An item counts only when it has an icon, as a pixmap or a name. Its menu path
                // comes from the Menu property and is empty when there is none.
                if (!Reply.isError() && (Reply.value().contains(QStringLiteral("IconPixmap")) ||
                                         Reply.value().contains(QStringLiteral("IconName")))) {
                    FItemOwner = Owner;
                    FItemPath = Path;
                    FMenuPath = Reply.value().value(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
                    FShown = true;
                }
                W->deleteLater();
            });
}

void TTrayHost::RegisterStatusNotifierHost(const QString& Service) {
    Q_UNUSED(Service);
    emit StatusNotifierHostRegistered();
}

// ---- the windows on the X server

TWindowWatch::~TWindowWatch() {
    delete FNotifier;
    if (FConnection)
        xcb_disconnect(FConnection);
}

QString TWindowWatch::Start(const QString& Display) {
    int ScreenNumber = 0;
    FConnection = xcb_connect(Display.toLocal8Bit().constData(), &ScreenNumber);
    // xcb_connect always returns a connection object, so errors are read from it.
    if (const int Error = xcb_connection_has_error(FConnection))
        return QStringLiteral("cannot reach the X server at %1 (xcb error %2)").arg(Display).arg(Error);
    xcb_screen_iterator_t Screens = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
    // Steps to the screen named by the display string.
    for (int I = 0; I < ScreenNumber && Screens.rem > 0; ++I)
        xcb_screen_next(&Screens);
    FRoot = Screens.data->root;
    // Every map and unmap of a top-level window is told to whoever listens on the root.
    const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* Error = xcb_request_check(
        FConnection, xcb_change_window_attributes_checked(FConnection, FRoot, XCB_CW_EVENT_MASK, &Mask));
    if (Error) {
        std::free(Error);
        return QStringLiteral("cannot watch the windows of the X server");
    }
    // The key that Escape is on in this server's keyboard map.
    const xcb_setup_t* Setup = xcb_get_setup(FConnection);
    // The keyboard map is read over the whole keycode range. The first keycode found carrying
    // Escape at any level is kept.
    const int Count = Setup->max_keycode - Setup->min_keycode + 1;
    if (xcb_get_keyboard_mapping_reply_t* Map = xcb_get_keyboard_mapping_reply(
            FConnection, xcb_get_keyboard_mapping(FConnection, Setup->min_keycode, uint8_t(Count)),
            nullptr)) {
        const xcb_keysym_t* Symbols = xcb_get_keyboard_mapping_keysyms(Map);
        const int PerKey = Map->keysyms_per_keycode;
        for (int Key = 0; Key < Count && FEscape == 0; ++Key)
            for (int I = 0; I < PerKey; ++I)
                if (Symbols[Key * PerKey + I] == 0xff1b) // XK_Escape
                    FEscape = xcb_keycode_t(Setup->min_keycode + Key);
        std::free(Map);
    }
    if (FEscape == 0)
        return QStringLiteral("the X server has no Escape key");
    // TakeEvents runs whenever the X connection has data to read.
    FNotifier = new QSocketNotifier(xcb_get_file_descriptor(FConnection), QSocketNotifier::Read);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { TakeEvents(); });
    return QString();
}

void TWindowWatch::TakeEvents() {
    while (xcb_generic_event_t* Event = xcb_poll_for_event(FConnection)) {
        const auto Now = std::chrono::steady_clock::now();
        // Masking with 0x7f drops the bit that marks sent events, so they are sorted with real
        // ones.
        switch (Event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            const auto* Map = reinterpret_cast<xcb_map_notify_event_t*>(Event);
            // The time recorded is when the event was read, not when the server mapped the window.
            // Override-redirect windows are the ones counted as popups.
            FMapped.push_back({Map->window, Map->override_redirect != 0, Now});
            break;
        }
        case XCB_UNMAP_NOTIFY:
            FUnmapped.push_back(reinterpret_cast<xcb_unmap_notify_event_t*>(Event)->window);
            break;
        default:
            break;
        }
        std::free(Event);
    }
}

std::optional<TWindowWatch::TMapped> TWindowWatch::WaitForMapped(bool Popup, int TimeoutMs) {
    std::optional<TMapped> Found;
    const auto Take = [&] {
        TakeEvents();
        // Entries of the other kind are dropped on the way, up to and including the first match;
        // later entries stay for the next call.
        while (!FMapped.empty() && !Found) {
            if (FMapped.front().Popup == Popup)
                Found = FMapped.front();
            FMapped.pop_front();
        }
        return Found.has_value();
    };
    // On timeout the result stays empty.
    WaitUntil(Take, TimeoutMs);
    return Found;
}

bool TWindowWatch::WaitForUnmapped(xcb_window_t Window, int TimeoutMs) {
    return WaitUntil(
        [&] {
            TakeEvents();
            // Unmap entries are kept, so a window already unmapped is found at once until Forget
            // clears them.
            return std::find(FUnmapped.begin(), FUnmapped.end(), Window) != FUnmapped.end();
        },
        TimeoutMs);
}

void TWindowWatch::Forget() {
    // Reads pending events first, so only events after this call are seen by the waits.
    TakeEvents();
    FMapped.clear();
    FUnmapped.clear();
}

void TWindowWatch::PressEscape(xcb_window_t Window) {
    // A press followed by a release, each sent directly to Window with its own event mask.
    for (const uint8_t Type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t Key{};
        Key.response_type = Type;
        Key.detail = FEscape;
        Key.time = XCB_CURRENT_TIME;
        Key.root = FRoot;
        Key.event = Window;
        Key.same_screen = 1;
        xcb_send_event(FConnection, 0, Window,
                       Type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&Key));
    }
    // xcb buffers requests, so the flush is what puts the keys on the wire.
    xcb_flush(FConnection);
}

// ---- the desktop

TDesktop::~TDesktop() {
    // Stops in reverse order of Start: the helper, then the X server, then the bus.
    FHelper.Stop();
    FDisplay.reset();
    FBus.Stop();
}

QString TDesktop::Start(const QString& AppProgram, const QString& HelperProgram) {
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder");
    for (const char* Program : {"Xvfb", "dbus-daemon"})
        if (!E2E::HaveProgram(QLatin1String(Program)))
            return QLatin1String(Program) + QStringLiteral(" is missing");
    FDisplay = std::make_unique<TXvfb>();
    // The X server is started by TXvfb itself. Its error text explains a start that did not come
    // up.
    if (!FDisplay->Running())
        return FDisplay->ErrorText();
    const E2E::TStartResult Bus = FBus.Start();
    if (!Bus.Ok)
        return Bus.Reason;
    // The tray host needs the bus address, so it can only start after the bus.
    const QString Tray = FTray.Start(FBus.Address());
    if (!Tray.isEmpty())
        return Tray;
    // The session's file-system daemon runs before any application starts, as on a desktop.
    QProcess Warm;
    // Waits up to 20 s. The result is not checked; only the daemon being up matters.
    Warm.start(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-l")});
    Warm.waitForFinished(20000);

    // The helper answers the application, started directly (as the installer does without systemd).
    FHelperProgram = HelperProgram;
    FAppProgram = AppProgram;
    if (const QString Failure = KeepHelperRunning(); !Failure.isEmpty())
        return Failure;

    // A pkexec whose prompt stays open while the application lives: no benchmark installs anything.
    QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
    // The stub waits while its parent process lives and then declines with 126, so an install
    // prompt stays open without installing anything.
    WriteFile(FDir.filePath(QStringLiteral("bin/pkexec")),
              "#!/bin/sh\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.2; done\nexit 126\n",
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QString();
}

QString TDesktop::DisplayEnded() const {
    // Gives the reason the X server ended, or says that none was started.
    return FDisplay ? FDisplay->EndReason() : QStringLiteral("no X server was started");
}

QString TDesktop::KeepHelperRunning() {
    if (FHelper.Running())
        return QString();
    // Starts the helper only when it is not running; an empty result means it runs.
    const E2E::TStartResult Helper = FHelper.Start(FHelperProgram, FAppProgram);
    return Helper.Ok ? QString() : Helper.Reason;
}

QString TDesktop::ConfigFolder() const {
    // The trailing '/' lets WritePreferences append the file name directly.
    return FDir.filePath(QStringLiteral("home/.config/Drovana/"));
}

QProcessEnvironment TDesktop::AppEnvironment(bool HelperAnswering) const {
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // FDisplay is dereferenced, so Start must have succeeded.
    Env.insert(QStringLiteral("DISPLAY"), FDisplay->DisplayName());
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Env.insert(QStringLiteral("HOME"), FDir.filePath(QStringLiteral("home")));
    Env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath(QStringLiteral("home/.config")));
    Env.insert(QStringLiteral("XDG_DATA_HOME"), FDir.filePath(QStringLiteral("home/.local/share")));
    Env.insert(QStringLiteral("DROVANA_MESSAGE_PORT_DIR"),
               HelperAnswering ? FHelper.PortFolder() : FDir.filePath(QStringLiteral("no-port")));
    Env.insert(QStringLiteral("PATH"),
               FDir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + Env.value("PATH"));
    return Env;
}

} // namespace BenchEnv
