#pragma once

// Internal to the platform layer: GVfs mounts seen through GIO. Include this header before any
// Qt header: GLib's headers use the word "signals", which Qt defines as a macro.
#include <gio/gio.h>

#include <string>
#include <vector>

// Runs Context until *Done is set or the monotonic time passes DeadlineUs; True when Done.
// Only sources of Context run meanwhile, so the application's own events wait.
bool IterateContextUntil(GMainContext* Context, const bool* Done, gint64 DeadlineUs);

// One mount of the GVfs daemon: its root location and the folder of the FUSE bridge that shows
// it ('' when the bridge does not run).
struct TGvfsMount {
    std::string RootURI;
    std::string Path;
};

// The current GVfs mounts of the session. The volume monitor lives on a main context of its own,
// so the list can be brought up to date without letting the application's events run.
std::vector<TGvfsMount> ListGvfsMounts();

// Waits up to TimeoutMs until a mount whose root encloses URI is listed. True when it is.
bool WaitForGvfsMount(const std::string& URI, int TimeoutMs);

// Unmounts the GVfs mount whose root folder or root location is Location. Returns False with
// Found False when there is no such mount; otherwise Error tells the outcome (NULL on success).
bool UnmountGvfsMount(const std::string& Location, int TimeoutMs, bool& Found, GError** Error);
