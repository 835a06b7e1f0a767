// A window kept on every workspace of an X11 desktop carries _NET_WM_DESKTOP 0xFFFFFFFF whenever
// the window manager looks, and a window on screen asks the window manager for it. The test runs
// its own X server and plays the window manager on it; elsewhere nothing is done.
#include "testsupport.h"
#include "workspaces.h"
#include "xvfb.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t AllDesktops = 0xFFFFFFFF;
const char OffscreenProbe[] = "--offscreen-probe";

TXvfb* TestServer = nullptr;

using TEvent = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The test's own connection to the X server, as the window manager: it gets the map requests of
// top-level windows and the messages sent to the root window.
class TWindowManager {
public:
    TWindowManager() : FConnection(xcb_connect(qPrintable(TestServer->DisplayName()), nullptr)) {
        const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* Error = xcb_request_check(
            FConnection, xcb_change_window_attributes_checked(FConnection, Root, XCB_CW_EVENT_MASK, &Mask));
        FActive = Error == nullptr;
        std::free(Error);
    }
    ~TWindowManager() { xcb_disconnect(FConnection); }

    bool Active() const { return FActive; }
    xcb_connection_t* Connection() const { return FConnection; }

    // The next event of Type about Window (Qt's events run meanwhile); null after 30 s.
    TEvent WaitFor(uint8_t Type, xcb_window_t Window, xcb_atom_t MessageType = XCB_ATOM_NONE) {
        const QDeadlineTimer Deadline(30000);
        while (!Deadline.hasExpired()) {
            QCoreApplication::processEvents();
            TEvent Event(xcb_poll_for_event(FConnection), &std::free);
            if (!Event) {
                QTest::qWait(5);
                continue;
            }
            if ((Event->response_type & 0x7F) != Type || EventWindow(Event.get()) != Window)
                continue;
            if (Type == XCB_CLIENT_MESSAGE &&
                reinterpret_cast<xcb_client_message_event_t*>(Event.get())->type != MessageType)
                continue;
            return Event;
        }
        return TEvent(nullptr, &std::free);
    }

    void Map(xcb_window_t Window) {
        xcb_map_window(FConnection, Window);
        xcb_flush(FConnection);
    }

private:
    static xcb_window_t EventWindow(xcb_generic_event_t* Event) {
        switch (Event->response_type & 0x7F) {
        case XCB_MAP_REQUEST:
            return reinterpret_cast<xcb_map_request_event_t*>(Event)->window;
        case XCB_MAP_NOTIFY:
            return reinterpret_cast<xcb_map_notify_event_t*>(Event)->window;
        case XCB_UNMAP_NOTIFY:
            return reinterpret_cast<xcb_unmap_notify_event_t*>(Event)->window;
        case XCB_CLIENT_MESSAGE:
            return reinterpret_cast<xcb_client_message_event_t*>(Event)->window;
        default:
            return XCB_WINDOW_NONE;
        }
    }

    xcb_connection_t* FConnection;
    bool FActive = false;
};

#define REQUIRE_X11()                                                                                        \
    DROVANA_REQUIRE(TestServer && TestServer->Running(),                                                     \
                    QStringLiteral("Xvfb: ") + (TestServer ? TestServer->ErrorText() : QString()))

} // namespace

class TestWorkspaces : public QObject {
    Q_OBJECT

private slots:
    // Window managers drop the property when a window is hidden: it must be there again before
    // every map, which is when the window manager reads it.
    void propertyIsThereAtEveryMap() {
        REQUIRE_X11();
        TWindowManager Manager;
        QVERIFY(Manager.Active());
        QWindow Window;
        Window.resize(200, 100);
        QVERIFY(WindowsChooseWorkspaces());
        QVERIFY(ShowOnAllWorkspaces(&Window));
        const auto Id = xcb_window_t(Window.winId());
        for (int Round = 0; Round < 2; ++Round) {
            Window.show();
            QVERIFY2(Manager.WaitFor(XCB_MAP_REQUEST, Id), "no map request");
            const auto Desktop = ReadCardinalProperty(Manager.Connection(), Id, "_NET_WM_DESKTOP");
            QVERIFY2(Desktop, "no _NET_WM_DESKTOP when the window is mapped");
            QCOMPARE(*Desktop, AllDesktops);
            Manager.Map(Id);
            // Qt's unmap comes on a connection of its own: it must not overtake the map.
            QVERIFY2(Manager.WaitFor(XCB_MAP_NOTIFY, Id), "not mapped");
            Window.hide();
            QVERIFY2(Manager.WaitFor(XCB_UNMAP_NOTIFY, Id), "no unmap");
            // What the window manager does with a withdrawn window.
            xcb_delete_property(Manager.Connection(), Id,
                                InternAtom(Manager.Connection(), "_NET_WM_DESKTOP"));
            xcb_flush(Manager.Connection());
            QVERIFY(!ReadCardinalProperty(Manager.Connection(), Id, "_NET_WM_DESKTOP"));
        }
    }

    // A window on screen belongs to the window manager, which takes the change as a message.
    void windowOnScreenAsksTheWindowManager() {
        REQUIRE_X11();
        TWindowManager Manager;
        QVERIFY(Manager.Active());
        QWindow Window;
        Window.resize(200, 100);
        Window.show();
        const auto Id = xcb_window_t(Window.winId());
        QVERIFY2(Manager.WaitFor(XCB_MAP_REQUEST, Id), "no map request");
        Manager.Map(Id);
        QVERIFY2(Manager.WaitFor(XCB_MAP_NOTIFY, Id), "not mapped");
        QVERIFY(ShowOnAllWorkspaces(&Window));
        const TEvent Event =
            Manager.WaitFor(XCB_CLIENT_MESSAGE, Id, InternAtom(Manager.Connection(), "_NET_WM_DESKTOP"));
        QVERIFY2(Event, "no _NET_WM_DESKTOP message to the window manager");
        const auto* Message = reinterpret_cast<const xcb_client_message_event_t*>(Event.get());
        QCOMPARE(Message->format, uint8_t(32));
        QCOMPARE(Message->data.data32[0], AllDesktops);
        // From a normal application.
        QCOMPARE(Message->data.data32[1], uint32_t(1));
    }

    // Without X11 (Wayland, offscreen) the desktop places windows, and nothing is done.
    void nothingWithoutX11() {
        QProcess Probe;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Probe.setProcessEnvironment(Environment);
        Probe.start(QCoreApplication::applicationFilePath(), {QLatin1String(OffscreenProbe)});
        QVERIFY(Probe.waitForFinished(60000));
        QCOMPARE(Probe.exitCode(), 0);
        QCOMPARE(Probe.readAllStandardOutput(), QByteArray("chooses=0 kept=0\n"));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], OffscreenProbe) == 0) {
        QGuiApplication App(argc, argv);
        QWindow Window;
        const bool Chooses = WindowsChooseWorkspaces();
        const bool Kept = ShowOnAllWorkspaces(&Window);
        Window.show();
        std::printf("chooses=%d kept=%d\n", Chooses ? 1 : 0, Kept ? 1 : 0);
        return 0;
    }
    // The application object connects to the display when it starts, so the server comes first.
    TXvfb Server;
    TestServer = &Server;
    if (Server.Running()) {
        qputenv("DISPLAY", Server.DisplayName().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QGuiApplication App(argc, argv);
    TestWorkspaces Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_workspaces.moc"
