#pragma once

// Internal to the platform layer: GVfs mounts seen through GIO. Include this header before any
// Qt header: GLib's headers use the word "signals", which Qt defines as a macro.
#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs Context until *Done is set, the monotonic time passes DeadlineUs or *Stopped is set (when
// given; whoever sets it wakes the context with g_main_context_wakeup); True when Done. Only
// sources of Context run meanwhile; the wait sleeps until one of them is ready.
bool IterateContextUntil(GMainContext* Context, const bool* Done, gint64 DeadlineUs,
                         const std::atomic<bool>* Stopped = nullptr);

// A location inside a mount that was asked to be mounted, and the bridge folder that shows it.
struct TGvfsLocation {
    std::string URI;
    std::string Path;
};

// One mount of the GVfs daemon: its root location and the folder of the FUSE bridge that shows
// it ('' when the bridge does not run). One mount serves a whole server (FTP, WebDAV) or share
// (SMB); the remembered locations below its root that were mounted through it are listed too.
struct TGvfsMount {
    std::string RootURI;
    std::string Path;
    std::vector<TGvfsLocation> Inner;
};

// Remembers a location that was mounted (or found mounted), so that the mount that serves it is
// also listed under that location. Forgotten once no mount encloses it.
void RememberGvfsLocation(const std::string& URI);

// True when URI already shows in the mount table: it is the root of a mount, or a remembered
// location inside one.
bool IsGvfsLocationListed(const std::string& URI);

// The current GVfs mounts of the session. The volume monitor lives on a main context of its own,
// so the list can be brought up to date without letting the application's events run.
std::vector<TGvfsMount> ListGvfsMounts();

// Waits up to TimeoutMs until a mount whose root encloses URI is listed. True when it is.
bool WaitForGvfsMount(const std::string& URI, int TimeoutMs);

// Unmounts the GVfs mount whose root folder or root location is Location, or whose root folder
// holds the folder Location, or whose root location encloses the location Location (one mount
// serves a whole server, so all locations inside it go with it). Returns False with
// Found False when there is no such mount; otherwise Error tells the outcome (NULL on success).
// G_MOUNT_UNMOUNT_FORCE in Flags unmounts even while files are open on it. Stopping the wait group
// cancels the call.
bool UnmountGvfsMount(const std::string& Location, int TimeoutMs, bool& Found, GError** Error,
                      GMountUnmountFlags Flags = G_MOUNT_UNMOUNT_NONE);

// Watches the session's GVfs mounts coming and going. The volume monitor runs on a main context
// of its own; the caller's event loop waits on that context's poll records and dispatches it when
// one is ready or the time-out has passed. Changed runs inside that dispatch (and inside any other
// call here that brings the list up to date, on whichever thread makes it), so it should only note,
// thread-safely, that something changed.
class TGvfsMountWatch {
public:
    explicit TGvfsMountWatch(std::function<void()> Changed);
    ~TGvfsMountWatch();
    TGvfsMountWatch(const TGvfsMountWatch&) = delete;
    TGvfsMountWatch& operator=(const TGvfsMountWatch&) = delete;

    // Starts making the volume monitor on a thread of its own, so that it is ready (or nearly)
    // when the first watch or list needs it; these wait for it.
    static void Prepare();
    // Runs whatever the volume monitor has pending.
    static void Dispatch();
    // The file descriptors to wait on, and the milliseconds after which to dispatch in any case
    // (-1: no limit).
    static std::vector<GPollFD> PollRecords(int& TimeoutMs);

private:
    std::unique_ptr<std::function<void()>> FChanged;
    std::vector<gulong> FHandlers;
};
