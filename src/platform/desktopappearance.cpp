/*
 * Reads the desktop's colour-scheme preference from the settings portal on the session bus and
 * maps the portal's number to TColorScheme. DesktopColorScheme keeps the last answer in file-level
 * state and asks the portal again only after more than a second, or after ForgetDesktopColorScheme
 * has cleared the flag.
 */
#include <gio/gio.h>

#include "desktopappearance.h"

#include <chrono>

namespace {

TColorScheme AskPortal() {
    GDBusConnection* Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!Bus)
        return TColorScheme::Unknown;
    // A bus that goes away must not take the application with it.
    if (Bus)
        g_dbus_connection_set_exit_on_close(Bus, FALSE);
    // Blocks for at most 1000 ms. Any failure, such as no portal, an error reply or a timeout,
    // gives a null reply and so Unknown.
    GVariant* Reply =
        g_dbus_connection_call_sync(Bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.Settings", "Read",
                                    g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    g_object_unref(Bus);
    if (!Reply)
        return TColorScheme::Unknown;
    GVariant* Value = nullptr;
    g_variant_get(Reply, "(v)", &Value);
    g_variant_unref(Reply);
    // Older portals wrap the value in one more variant.
    while (Value && g_variant_is_of_type(Value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* Inner = g_variant_get_variant(Value);
        g_variant_unref(Value);
        Value = Inner;
    }
    // A number other than 0, 1 or 2, or a value that is not a uint32, leaves Unknown.
    TColorScheme Scheme = TColorScheme::Unknown;
    if (Value && g_variant_is_of_type(Value, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(Value)) {
        case 0:
            Scheme = TColorScheme::NoPreference;
            break;
        case 1:
            Scheme = TColorScheme::PreferDark;
            break;
        case 2:
            Scheme = TColorScheme::PreferLight;
            break;
        default:
            break;
        }
    }
    if (Value)
        g_variant_unref(Value);
    return Scheme;
}

using Clock = std::chrono::steady_clock;
Clock::time_point AskedAt;
TColorScheme Cached = TColorScheme::Unknown;
bool Asked = false;

} // namespace

TColorScheme DesktopColorScheme() {
    const Clock::time_point Now = Clock::now();
    // Example: asked at t=0, a call at t=0.5 s returns the kept answer and a call at t=1.2 s asks
    // again. An Unknown answer is kept the same way.
    if (!Asked || Now - AskedAt > std::chrono::seconds(1)) {
        Cached = AskPortal();
        AskedAt = Now;
        Asked = true;
    }
    return Cached;
}

void ForgetDesktopColorScheme() {
    // Only the flag is cleared; Cached keeps the old answer until the next DesktopColorScheme
    // overwrites it.
    Asked = false;
}
