/*
 * Puts a Qt window on every workspace of an X11 desktop by writing its _NET_WM_DESKTOP property
 * with the all-desktops value. ShowOnAllWorkspaces marks the window with a dynamic property on the
 * first call, hooks visibleChanged so that each show writes the property again, and then applies
 * it at once. Apply looks up the atom, writes the property on the native window and, when the
 * window is already visible, also sends a client message to the root window. Without an X11
 * connection nothing is done and false is returned.
 */
#include "workspaces.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr uint32_t AllDesktops = 0xFFFFFFFF;
// The source indication of a client message: a normal application.
constexpr uint32_t FromApplication = 1;

// Null both when there is no application object and when the running platform is not X11.
xcb_connection_t* X11Connection() {
    const auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return X11 ? X11->connection() : nullptr;
}

// Blocks for one round trip to the server; only_if_exists is 0, so the atom is created if missing,
// and sizeof Name - 1 leaves out the terminating zero. The reply is allocated by xcb and must be
// released with free; a failed request gives XCB_ATOM_NONE.
xcb_atom_t DesktopAtom(xcb_connection_t* Connection) {
    static constexpr char Name[] = "_NET_WM_DESKTOP";
    xcb_intern_atom_reply_t* Reply =
        xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 0, sizeof Name - 1, Name), nullptr);
    if (!Reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t Atom = Reply->atom;
    std::free(Reply);
    return Atom;
}

// Before the window is mapped the property is the client's to set.
void SetProperty(xcb_connection_t* Connection, xcb_atom_t Atom, xcb_window_t Window) {
    // Format 32 with one element: a single CARDINAL, replacing any desktop number set earlier.
    xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, Window, Atom, XCB_ATOM_CARDINAL, 32, 1,
                        &AllDesktops);
}

// Once it is mapped the window manager owns the property and takes requests on the root window.
void AskWindowManager(xcb_connection_t* Connection, xcb_atom_t Atom, xcb_window_t Window) {
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
    if (!Screen)
        return;
    xcb_client_message_event_t Event{};
    Event.response_type = XCB_CLIENT_MESSAGE;
    Event.format = 32;
    Event.window = Window;
    Event.type = Atom;
    Event.data.data32[0] = AllDesktops;
    Event.data.data32[1] = FromApplication;
    // No propagation; the substructure masks on the root window are what a window manager listens
    // to for such requests.
    xcb_send_event(Connection, 0, Screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&Event));
}

void Apply(QWindow* Window, bool Mapped) {
    xcb_connection_t* Connection = X11Connection();
    if (!Connection)
        return;
    const xcb_atom_t Atom = DesktopAtom(Connection);
    if (Atom == XCB_ATOM_NONE)
        return;
    // winId creates the native window if it does not exist yet, so the property can be written
    // before the first show.
    const auto Id = static_cast<xcb_window_t>(Window->winId());
    SetProperty(Connection, Atom, Id);
    if (Mapped)
        AskWindowManager(Connection, Atom, Id);
    // Nothing here waits for a reply, so the buffered requests are pushed to the server now.
    xcb_flush(Connection);
}

} // namespace

bool WindowsChooseWorkspaces() {
    return X11Connection() != nullptr;
}

bool ShowOnAllWorkspaces(QWindow* Window) {
    if (!Window || !WindowsChooseWorkspaces())
        return false;
    // Marks windows that already carry the visibleChanged handler, so repeated calls only re-apply
    // and never connect a second handler.
    static constexpr char Kept[] = "drovanaOnAllWorkspaces";
    if (Window->property(Kept).toBool()) {
        Apply(Window, Window->isVisible());
        return true;
    }
    Window->setProperty(Kept, true);
    // Qt reports the window visible just before it maps it.
    QObject::connect(Window, &QWindow::visibleChanged, Window, [Window](bool Visible) {
        if (Visible)
            Apply(Window, false);
    });
    Apply(Window, Window->isVisible());
    return true;
}
