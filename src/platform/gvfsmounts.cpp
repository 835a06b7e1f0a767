#include "gvfsmounts.h"

#include "backgroundwait.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

bool IterateContextUntil(GMainContext* Context, const bool* Done, gint64 DeadlineUs,
                         const std::atomic<bool>* Stopped) {
    while (!*Done) {
        if (Stopped && *Stopped)
            return false;
        const gint64 Now = g_get_monotonic_time();
        if (Now >= DeadlineUs)
            return false;
        // Nothing else may be ready before the deadline: a source of its own wakes the wait then.
        GSource* Deadline =
            g_timeout_source_new(guint(std::min<gint64>((DeadlineUs - Now + 999) / 1000, G_MAXINT)));
        g_source_set_callback(
            Deadline, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, nullptr, nullptr);
        g_source_attach(Deadline, Context);
        g_main_context_iteration(Context, TRUE);
        g_source_destroy(Deadline);
        g_source_unref(Deadline);
    }
    return true;
}

namespace {

// The monitor, its context and the remembered locations are used from the application's thread
// and from the threads that mount and unmount while the application goes on: one at a time.
std::recursive_mutex& MonitorLock() {
    static std::recursive_mutex Lock;
    return Lock;
}

// The volume monitor's context. The monitor delivers its updates to the context that was the
// thread's default when it was made, so it is made while this one is pushed.
GMainContext* MonitorContext() {
    // Woken whenever a source is added, also while no thread runs it, so that a watch on its
    // poll records sees the monitor's updates arrive.
    static GMainContext* Context = g_main_context_new_with_flags(G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING);
    return Context;
}

GVolumeMonitor* MakeMonitor() {
    g_main_context_push_thread_default(MonitorContext());
    GVolumeMonitor* M = g_volume_monitor_get();
    g_main_context_pop_thread_default(MonitorContext());
    return M;
}

// Made once, on a thread of its own: GIO loads its modules and asks the session's volume
// services first, which takes a while. Its context is used by nobody else until it is made.
std::future<GVolumeMonitor*>& PendingMonitor() {
    static std::future<GVolumeMonitor*> Pending;
    return Pending;
}

void StartMonitor() {
    static std::once_flag Started;
    std::call_once(Started, [] { PendingMonitor() = std::async(std::launch::async, MakeMonitor); });
}

GVolumeMonitor* Monitor() {
    static GVolumeMonitor* const Instance = [] {
        StartMonitor();
        return PendingMonitor().get();
    }();
    return Instance;
}

void DispatchPendingUpdates() {
    Monitor();
    const std::lock_guard Guard(MonitorLock());
    GMainContext* Context = MonitorContext();
    g_main_context_push_thread_default(Context);
    while (g_main_context_iteration(Context, FALSE)) {
    }
    g_main_context_pop_thread_default(Context);
}

bool IsGvfsDaemonMount(GMount* Mount) {
    // Mounts of the GVfs daemon have no local root; local and FUSE-bridge mounts have a "file:"
    // root and are read from the kernel's table instead.
    GFile* Root = g_mount_get_root(Mount);
    const bool Native = g_file_has_uri_scheme(Root, "file");
    g_object_unref(Root);
    return !Native;
}

std::string TakeString(char* Text) {
    std::string Result = Text ? Text : "";
    g_free(Text);
    return Result;
}

std::vector<std::string>& RememberedLocations() {
    static std::vector<std::string> Locations;
    return Locations;
}

// The remembered locations strictly inside Root, with the bridge folder of each.
std::vector<TGvfsLocation> LocationsInside(GFile* Root, const std::string& RootPath,
                                           std::vector<bool>& Enclosed) {
    std::vector<TGvfsLocation> Result;
    const std::vector<std::string>& Locations = RememberedLocations();
    for (size_t I = 0; I < Locations.size(); ++I) {
        GFile* Location = g_file_new_for_uri(Locations[I].c_str());
        if (g_file_equal(Location, Root)) {
            Enclosed[I] = true;
        } else if (g_file_has_prefix(Location, Root)) {
            Enclosed[I] = true;
            const std::string Relative = TakeString(g_file_get_relative_path(Root, Location));
            Result.push_back({Locations[I], RootPath.empty() ? std::string() : RootPath + "/" + Relative});
        }
        g_object_unref(Location);
    }
    return Result;
}

// Lives on the heap: a call that outlasts its wait is abandoned, and its late answer frees it.
struct TUnmountCall {
    bool Done = false;
    bool Abandoned = false;
    // The daemon asked what to do about the programs that use the mount: it is busy.
    bool InUse = false;
    GError* Error = nullptr;
};

void UnmountFinished(GObject* Source, GAsyncResult* Result, gpointer Data) {
    auto* Call = static_cast<TUnmountCall*>(Data);
    g_mount_unmount_with_operation_finish(G_MOUNT(Source), Result, &Call->Error);
    Call->Done = true;
    if (Call->Abandoned) {
        g_clear_error(&Call->Error);
        delete Call;
    }
}

// An unmount asks only about the programs that keep the mount busy, and nobody is asked here.
void AbortQuestion(GMountOperation* Operation, gchar*, GStrv, gpointer Data) {
    static_cast<TUnmountCall*>(Data)->InUse = true;
    g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
}

void AbortShowProcesses(GMountOperation* Operation, gchar*, GArray*, GStrv, gpointer Data) {
    static_cast<TUnmountCall*>(Data)->InUse = true;
    g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
}

} // namespace

void RememberGvfsLocation(const std::string& URI) {
    const std::lock_guard Guard(MonitorLock());
    std::vector<std::string>& Locations = RememberedLocations();
    if (std::find(Locations.begin(), Locations.end(), URI) == Locations.end())
        Locations.push_back(URI);
}

bool IsGvfsLocationListed(const std::string& URI) {
    const std::lock_guard Guard(MonitorLock());
    const std::vector<std::string>& Locations = RememberedLocations();
    const bool Remembered = std::find(Locations.begin(), Locations.end(), URI) != Locations.end();
    GFile* Wanted = g_file_new_for_uri(URI.c_str());
    DispatchPendingUpdates();
    bool Listed = false;
    GList* Mounts = g_volume_monitor_get_mounts(Monitor());
    for (GList* Item = Mounts; Item && !Listed; Item = Item->next) {
        GMount* Mount = G_MOUNT(Item->data);
        if (!IsGvfsDaemonMount(Mount))
            continue;
        GFile* Root = g_mount_get_root(Mount);
        Listed = g_file_equal(Root, Wanted) || (Remembered && g_file_has_prefix(Wanted, Root));
        g_object_unref(Root);
    }
    g_list_free_full(Mounts, g_object_unref);
    g_object_unref(Wanted);
    return Listed;
}

std::vector<TGvfsMount> ListGvfsMounts() {
    std::vector<TGvfsMount> Result;
    GVolumeMonitor* M = Monitor();
    const std::lock_guard Guard(MonitorLock());
    DispatchPendingUpdates();
    std::vector<bool> Enclosed(RememberedLocations().size(), false);
    GList* Mounts = g_volume_monitor_get_mounts(M);
    for (GList* Item = Mounts; Item; Item = Item->next) {
        GMount* Mount = G_MOUNT(Item->data);
        if (!IsGvfsDaemonMount(Mount))
            continue;
        GFile* Root = g_mount_get_root(Mount);
        TGvfsMount Entry{TakeString(g_file_get_uri(Root)), TakeString(g_file_get_path(Root)), {}};
        Entry.Inner = LocationsInside(Root, Entry.Path, Enclosed);
        Result.push_back(std::move(Entry));
        g_object_unref(Root);
    }
    g_list_free_full(Mounts, g_object_unref);
    // A location whose mount has gone is forgotten: a later mount of it is remembered afresh.
    std::vector<std::string> Kept;
    for (size_t I = 0; I < Enclosed.size(); ++I)
        if (Enclosed[I])
            Kept.push_back(RememberedLocations()[I]);
    RememberedLocations() = std::move(Kept);
    return Result;
}

bool WaitForGvfsMount(const std::string& URI, int TimeoutMs) {
    GFile* Wanted = g_file_new_for_uri(URI.c_str());
    const gint64 Deadline = g_get_monotonic_time() + gint64(TimeoutMs) * 1000;
    bool Found = false;
    GVolumeMonitor* M = Monitor();
    while (true) {
        std::unique_lock Guard(MonitorLock());
        DispatchPendingUpdates();
        GList* Mounts = g_volume_monitor_get_mounts(M);
        for (GList* Item = Mounts; Item && !Found; Item = Item->next) {
            GFile* Root = g_mount_get_root(G_MOUNT(Item->data));
            Found = g_file_equal(Root, Wanted) || g_file_has_prefix(Wanted, Root);
            g_object_unref(Root);
        }
        g_list_free_full(Mounts, g_object_unref);
        Guard.unlock();
        if (Found || g_get_monotonic_time() >= Deadline)
            break;
        g_usleep(5000);
    }
    g_object_unref(Wanted);
    return Found;
}

namespace {

// How long an unmount that went through may take to leave the mount list.
constexpr int GoneFromListMs = 5000;

// Waits up to TimeoutMs until the mount list no longer holds Mount: the daemon answers the unmount
// before the list of this process hears of it, and a refresh meanwhile would still find the share
// mounted (and a new mount of the same server would sit beside the one that went, which an unmount
// could then pick). True when it is gone.
bool WaitUntilGvfsMountGone(GMount* Mount, int TimeoutMs) {
    const gint64 Deadline = g_get_monotonic_time() + gint64(TimeoutMs) * 1000;
    GVolumeMonitor* M = Monitor();
    while (true) {
        std::unique_lock Guard(MonitorLock());
        DispatchPendingUpdates();
        GList* Mounts = g_volume_monitor_get_mounts(M);
        const bool Listed = g_list_find(Mounts, Mount) != nullptr;
        g_list_free_full(Mounts, g_object_unref);
        Guard.unlock();
        if (!Listed)
            return true;
        if (g_get_monotonic_time() >= Deadline)
            return false;
        g_usleep(5000);
    }
}

} // namespace

bool UnmountGvfsMount(const std::string& Location, int TimeoutMs, bool& Found, GError** Error,
                      GMountUnmountFlags Flags) {
    Found = false;
    GMount* Target = nullptr;
    GVolumeMonitor* M = Monitor();
    std::unique_lock Guard(MonitorLock());
    DispatchPendingUpdates();
    // A folder is no location: only a text with a scheme is looked for inside the roots.
    GFile* Inner = Location.find("://") != std::string::npos ? g_file_new_for_uri(Location.c_str()) : nullptr;
    GList* Mounts = g_volume_monitor_get_mounts(M);
    for (GList* Item = Mounts; Item && !Target; Item = Item->next) {
        GMount* Mount = G_MOUNT(Item->data);
        if (!IsGvfsDaemonMount(Mount))
            continue;
        GFile* Root = g_mount_get_root(Mount);
        const std::string Path = TakeString(g_file_get_path(Root));
        const std::string URI = TakeString(g_file_get_uri(Root));
        const bool InsideLocation = Inner && g_file_has_prefix(Inner, Root);
        g_object_unref(Root);
        const bool InsideFolder = !Path.empty() && (Path == Location || Location.rfind(Path + "/", 0) == 0);
        if (InsideFolder || URI == Location || InsideLocation)
            Target = G_MOUNT(g_object_ref(Mount));
    }
    g_list_free_full(Mounts, g_object_unref);
    if (Inner)
        g_object_unref(Inner);
    Guard.unlock();
    if (!Target)
        return false;
    Found = true;

    GMainContext* Context = g_main_context_new();
    g_main_context_push_thread_default(Context);
    GMountOperation* Operation = g_mount_operation_new();
    GCancellable* Cancellable = g_cancellable_new();
    auto* Call = new TUnmountCall;
    g_signal_connect(Operation, "ask-question", G_CALLBACK(AbortQuestion), Call);
    g_signal_connect(Operation, "show-processes", G_CALLBACK(AbortShowProcesses), Call);
    g_mount_unmount_with_operation(Target, Flags, Operation, Cancellable, UnmountFinished, Call);
    std::atomic<bool> StopAsked{false};
    const TStopHandle Stop([&StopAsked, Context] {
        StopAsked = true;
        g_main_context_wakeup(Context);
    });
    if (!IterateContextUntil(Context, &Call->Done, g_get_monotonic_time() + gint64(TimeoutMs) * 1000,
                             &StopAsked)) {
        g_cancellable_cancel(Cancellable);
        IterateContextUntil(Context, &Call->Done, g_get_monotonic_time() + 2 * G_USEC_PER_SEC);
    }
    // The answers must not outlive this call.
    g_signal_handlers_disconnect_by_data(Operation, Call);
    bool Unmounted = false;
    if (Call->Done) {
        Unmounted = Call->Error == nullptr;
        // The refusal that answers the aborted question says only that it was aborted.
        if (Call->InUse && g_error_matches(Call->Error, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED)) {
            g_clear_error(&Call->Error);
            g_set_error_literal(&Call->Error, G_IO_ERROR, G_IO_ERROR_BUSY, "Programs use files on the mount");
        }
        if (Call->Error)
            g_propagate_error(Error, Call->Error);
        delete Call;
    } else {
        Call->Abandoned = true;
        g_set_error_literal(Error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The unmount did not finish in time");
    }
    g_object_unref(Cancellable);
    g_object_unref(Operation);
    g_main_context_pop_thread_default(Context);
    g_main_context_unref(Context);
    if (Unmounted)
        WaitUntilGvfsMountGone(Target, GoneFromListMs);
    g_object_unref(Target);
    return Unmounted;
}

namespace {

void MountsChanged(GVolumeMonitor*, GMount*, gpointer Data) {
    (*static_cast<std::function<void()>*>(Data))();
}

} // namespace

void TGvfsMountWatch::Prepare() {
    StartMonitor();
}

TGvfsMountWatch::TGvfsMountWatch(std::function<void()> Changed)
    : FChanged(std::make_unique<std::function<void()>>(std::move(Changed))) {
    GVolumeMonitor* M = Monitor();
    const std::lock_guard Guard(MonitorLock());
    for (const char* Signal : {"mount-added", "mount-removed", "mount-changed"})
        FHandlers.push_back(g_signal_connect(M, Signal, G_CALLBACK(MountsChanged), FChanged.get()));
}

TGvfsMountWatch::~TGvfsMountWatch() {
    // Changed may run on any thread that brings the list up to date; not while it goes.
    const std::lock_guard Guard(MonitorLock());
    for (const gulong Handler : FHandlers)
        g_signal_handler_disconnect(Monitor(), Handler);
}

void TGvfsMountWatch::Dispatch() {
    DispatchPendingUpdates();
}

std::vector<GPollFD> TGvfsMountWatch::PollRecords(int& TimeoutMs) {
    TimeoutMs = -1;
    std::vector<GPollFD> Records(8);
    GMainContext* Context = MonitorContext();
    const std::lock_guard Guard(MonitorLock());
    if (!g_main_context_acquire(Context))
        return {};
    gint Priority = G_PRIORITY_DEFAULT;
    g_main_context_prepare(Context, &Priority);
    gint Timeout = -1;
    gint Count = g_main_context_query(Context, Priority, &Timeout, Records.data(), gint(Records.size()));
    if (Count > gint(Records.size())) {
        Records.resize(size_t(Count));
        Count = g_main_context_query(Context, Priority, &Timeout, Records.data(), gint(Records.size()));
    }
    g_main_context_release(Context);
    Records.resize(size_t(std::max(0, std::min<gint>(Count, gint(Records.size())))));
    TimeoutMs = Timeout;
    return Records;
}
