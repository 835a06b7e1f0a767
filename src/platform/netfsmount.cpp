// GIO first: its headers use a word that Qt defines as a macro.
#include "gvfsmounts.h"

#include "netfsmount.h"

#include "backgroundwait.h"
#include "standardfolders.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> MountTimeoutMs{45000};
TNetFSBackend* Backend = nullptr;

bool Contains(const QString& Text, const char* Phrase) {
    return Text.contains(QLatin1String(Phrase), Qt::CaseInsensitive);
}

// Several backends (SMB above all) give the system's reason only as text inside a generic error.
int StatusOfErrorText(const QString& Message) {
    if (Contains(Message, "Connection refused"))
        return NetFSStatus::ConnectionRefused;
    if (Contains(Message, "No such file or directory"))
        return NetFSStatus::SharePointNotFound;
    if (Contains(Message, "Unauthorized"))
        return NetFSStatus::AuthenticationFailed;
    if (Contains(Message, "Network is unreachable"))
        return NetFSStatus::NetworkUnreachable;
    if (Contains(Message, "No route to host"))
        return NetFSStatus::HostUnreachable;
    if (Contains(Message, "timed out"))
        return NetFSStatus::TimedOut;
    if (Contains(Message, "Host is down"))
        return NetFSStatus::HostDown;
    if (Contains(Message, "Connection reset by peer"))
        return NetFSStatus::ConnectionReset;
    if (Contains(Message, "Name or service not known") || Contains(Message, "name resolution"))
        return NetFSStatus::HostNotFound;
    return NetFSStatus::MountFailed;
}

// One mount call in flight. It lives on the heap: when the wait gives up, the call is abandoned
// and the late answer of GIO frees it.
struct TMountCall {
    QString User;
    QString Password;
    QString Domain;
    bool Anonymous = false;
    int Asks = 0;
    bool AskedTwice = false;
    bool AnonymousRefused = false;
    bool AnsweredAnonymously = false;
    bool Done = false;
    bool Abandoned = false;
    GError* Error = nullptr;
};

void AskPassword(GMountOperation* Operation, gchar*, gchar*, gchar*, GAskPasswordFlags Flags, gpointer Data) {
    auto* Call = static_cast<TMountCall*>(Data);
    ++Call->Asks;
    // A second question means the first answer was refused; asking the same again would only loop.
    if (Call->Asks > 1) {
        Call->AskedTwice = true;
        g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    g_mount_operation_set_password_save(Operation, G_PASSWORD_SAVE_NEVER);
    if (Call->Anonymous) {
        if (!(Flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED)) {
            Call->AnonymousRefused = true;
            g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
            return;
        }
        Call->AnsweredAnonymously = true;
        g_mount_operation_set_anonymous(Operation, TRUE);
        g_mount_operation_reply(Operation, G_MOUNT_OPERATION_HANDLED);
        return;
    }
    g_mount_operation_set_anonymous(Operation, FALSE);
    g_mount_operation_set_username(Operation, Call->User.toUtf8().constData());
    g_mount_operation_set_password(Operation, Call->Password.toUtf8().constData());
    if (!Call->Domain.isEmpty())
        g_mount_operation_set_domain(Operation, Call->Domain.toUtf8().constData());
    g_mount_operation_reply(Operation, G_MOUNT_OPERATION_HANDLED);
}

// No dialogs: a question (an untrusted certificate, say) is refused, and so is a request to
// choose among processes.
void AskQuestion(GMountOperation* Operation, gchar*, GStrv, gpointer) {
    g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
}

void ShowProcesses(GMountOperation* Operation, gchar*, GArray*, GStrv, gpointer) {
    g_mount_operation_reply(Operation, G_MOUNT_OPERATION_ABORTED);
}

void MountFinished(GObject* Source, GAsyncResult* Result, gpointer Data) {
    auto* Call = static_cast<TMountCall*>(Data);
    g_file_mount_enclosing_volume_finish(G_FILE(Source), Result, &Call->Error);
    Call->Done = true;
    if (Call->Abandoned) {
        g_clear_error(&Call->Error);
        delete Call;
    }
}

struct TLookup {
    bool Done = false;
    bool Abandoned = false;
    bool Resolved = false;
};

void LookupFinished(GObject* Source, GAsyncResult* Result, gpointer Data) {
    auto* Lookup = static_cast<TLookup*>(Data);
    GError* Error = nullptr;
    GList* Addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(Source), Result, &Error);
    Lookup->Resolved = Addresses != nullptr;
    g_resolver_free_addresses(Addresses);
    g_clear_error(&Error);
    Lookup->Done = true;
    if (Lookup->Abandoned)
        delete Lookup;
}

// False only when the host name is known not to resolve (within the time left).
bool HostNameResolves(const QString& Host, GMainContext* Context, gint64 DeadlineUs) {
    if (Host.isEmpty() || g_hostname_is_ip_address(Host.toUtf8().constData()))
        return true;
    GResolver* Resolver = g_resolver_get_default();
    GCancellable* Cancellable = g_cancellable_new();
    auto* Lookup = new TLookup;
    g_resolver_lookup_by_name_async(Resolver, Host.toUtf8().constData(), Cancellable, LookupFinished, Lookup);
    bool Resolves = true;
    if (IterateContextUntil(Context, &Lookup->Done, DeadlineUs)) {
        Resolves = Lookup->Resolved;
        delete Lookup;
    } else {
        Lookup->Abandoned = true;
        g_cancellable_cancel(Cancellable);
    }
    g_object_unref(Cancellable);
    g_object_unref(Resolver);
    return Resolves;
}

// Looking at the location itself once its mount is in place. GVfs answers a second asynchronous
// look at one mount from a private context never, so the synchronous call runs on a thread of
// its own, and a wait that gives up leaves it behind with what it needs.
struct TQueryCall {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    GFileType Type = G_FILE_TYPE_UNKNOWN;
    GError* Error = nullptr;
    ~TQueryCall() { g_clear_error(&Error); }
};

enum class TLocationState { Folder, Missing, Unknown };

// Whether the location is a folder of its mount. Status gets the service status of a query that
// failed for another reason than a missing folder.
TLocationState QueryLocation(GFile* File, gint64 DeadlineUs, int& Status) {
    auto Call = std::make_shared<TQueryCall>();
    GCancellable* Cancellable = g_cancellable_new();
    Status = NetFSStatus::TimedOut;
    try {
        g_object_ref(File);
        g_object_ref(Cancellable);
        std::thread([Call, File, Cancellable] {
            GError* Error = nullptr;
            GFileInfo* Info = g_file_query_info(File, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE,
                                                Cancellable, &Error);
            {
                std::lock_guard Guard(Call->Lock);
                if (Info)
                    Call->Type = g_file_info_get_file_type(Info);
                Call->Error = Error;
                Call->Done = true;
            }
            Call->Ended.notify_all();
            if (Info)
                g_object_unref(Info);
            g_object_unref(Cancellable);
            g_object_unref(File);
        }).detach();
    } catch (const std::system_error&) {
        g_object_unref(File);
        g_object_unref(Cancellable);
        g_object_unref(Cancellable);
        Status = NetFSStatus::MountFailed;
        return TLocationState::Unknown;
    }
    std::unique_lock Guard(Call->Lock);
    const auto Remaining =
        std::chrono::microseconds(std::max<gint64>(0, DeadlineUs - g_get_monotonic_time()));
    const bool Done = Call->Ended.wait_for(Guard, Remaining, [&Call] { return Call->Done; });
    TLocationState State = TLocationState::Unknown;
    if (!Done) {
        g_cancellable_cancel(Cancellable);
    } else if (!Call->Error) {
        State = Call->Type == G_FILE_TYPE_DIRECTORY ? TLocationState::Folder : TLocationState::Missing;
    } else if (g_error_matches(Call->Error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
               g_error_matches(Call->Error, G_IO_ERROR, G_IO_ERROR_NOT_DIRECTORY)) {
        State = TLocationState::Missing;
    } else if (g_error_matches(Call->Error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        Status = NetFSStatus::PermissionDenied;
    } else {
        TGioMountOutcome Outcome;
        Outcome.IsIOError = Call->Error->domain == G_IO_ERROR;
        Outcome.Code = Call->Error->code;
        Outcome.Message = QString::fromUtf8(Call->Error->message);
        Status = NetFSStatusOfGioOutcome(Outcome);
    }
    g_object_unref(Cancellable);
    return State;
}

// GVfs mounts a whole server (FTP, WebDAV) or share (SMB) whatever the path asked for: it mounts
// a path that does not exist, and answers "already mounted" for any path of a server it has
// mounted for another share. What counts is whether the location is a folder inside the mount.
int StatusOfMountedLocation(int Status, GFile* File, const std::string& URI) {
    if (Status == NetFSStatus::AlreadyMounted && IsGvfsLocationListed(URI))
        return Status;
    const gint64 Deadline = g_get_monotonic_time() + gint64(std::min(MountTimeoutMs.load(), 15000)) * 1000;
    int QueryStatus = NetFSStatus::Success;
    switch (QueryLocation(File, Deadline, QueryStatus)) {
    case TLocationState::Folder:
        RememberGvfsLocation(URI);
        return NetFSStatus::Success;
    case TLocationState::Missing:
        // A mount made only for this location is not left behind.
        if (Status == NetFSStatus::Success) {
            bool Found = false;
            GError* Error = nullptr;
            UnmountGvfsMount(URI, 30000, Found, &Error);
            g_clear_error(&Error);
        }
        return NetFSStatus::SharePointNotFound;
    case TLocationState::Unknown:
        break;
    }
    // The mount itself stands; only what it shows could not be looked at.
    if (Status == NetFSStatus::Success) {
        RememberGvfsLocation(URI);
        return Status;
    }
    return QueryStatus;
}

class TGioNetFSBackend : public TNetFSBackend {
public:
    int Mount(const TNetFSMountRequest& Request) override {
        const bool Anonymous = Request.OpenOptions.Guest || !Request.HasCredentials ||
                               (Request.User.isEmpty() && Request.Password.isEmpty());
        const QString Location = GioLocationOfURL(Request.URL, Anonymous ? QString() : Request.User);

        GMainContext* Context = g_main_context_new();
        g_main_context_push_thread_default(Context);
        GFile* File = g_file_new_for_uri(Location.toUtf8().constData());
        GMountOperation* Operation = g_mount_operation_new();
        auto* Call = new TMountCall;
        Call->User = Request.User;
        Call->Password = Request.Password;
        Call->Domain = Request.Domain;
        Call->Anonymous = Anonymous;
        g_signal_connect(Operation, "ask-password", G_CALLBACK(AskPassword), Call);
        g_signal_connect(Operation, "ask-question", G_CALLBACK(AskQuestion), Call);
        g_signal_connect(Operation, "show-processes", G_CALLBACK(ShowProcesses), Call);
        GCancellable* Cancellable = g_cancellable_new();
        g_file_mount_enclosing_volume(File, G_MOUNT_MOUNT_NONE, Operation, Cancellable, MountFinished, Call);

        // Stopping the wait (the user stops the mount, the application quits) cancels the call.
        std::atomic<bool> StopAsked{false};
        const TStopHandle Stop([&StopAsked, Context] {
            StopAsked = true;
            g_main_context_wakeup(Context);
        });
        const gint64 Deadline = g_get_monotonic_time() + gint64(MountTimeoutMs.load()) * 1000;
        TGioMountOutcome Outcome;
        Outcome.ForNFS = Location.startsWith(QLatin1String("nfs://"));
        if (!IterateContextUntil(Context, &Call->Done, Deadline, &StopAsked)) {
            g_cancellable_cancel(Cancellable);
            IterateContextUntil(Context, &Call->Done, g_get_monotonic_time() + G_USEC_PER_SEC);
            Outcome.TimedOut = !StopAsked;
        }
        if (StopAsked) {
            // A mount that came through all the same is not left behind: nobody waits for it.
            if (Call->Done && !Call->Error) {
                const TWaitGroupScope NoGroup(0);
                bool Found = false;
                GError* Error = nullptr;
                UnmountGvfsMount(Location.toStdString(), 5000, Found, &Error);
                g_clear_error(&Error);
            }
            Outcome.Stopped = true;
        }
        // The answers must not outlive this call.
        g_signal_handlers_disconnect_by_data(Operation, Call);
        if (Call->Done) {
            Outcome.Succeeded = Call->Error == nullptr;
            if (Call->Error) {
                Outcome.IsIOError = Call->Error->domain == G_IO_ERROR;
                Outcome.IsResolverError = Call->Error->domain == G_RESOLVER_ERROR;
                Outcome.Code = Call->Error->code;
                Outcome.Message = QString::fromUtf8(Call->Error->message);
                g_clear_error(&Call->Error);
            }
            Outcome.AskedTwice = Call->AskedTwice;
            Outcome.AnonymousRefused =
                Call->AnonymousRefused || (Call->AskedTwice && Call->AnsweredAnonymously);
            delete Call;
        } else {
            Call->Abandoned = true;
        }
        int Status = NetFSStatusOfGioOutcome(Outcome);
        if (Status == NetFSStatus::MountFailed && !Outcome.Stopped) {
            // SMB reports a name that does not resolve as a bare "Invalid argument".
            const gint64 LookupDeadline = std::min(Deadline, g_get_monotonic_time() + 5 * G_USEC_PER_SEC);
            if (!HostNameResolves(QUrl(Location).host(), Context, LookupDeadline))
                Status = NetFSStatus::HostNotFound;
        }
        if (Status == NetFSStatus::Success) {
            // The service returns once the volume is in place: wait until the mount list has it.
            WaitForGvfsMount(Location.toStdString(), 3000);
        }
        if (Status == NetFSStatus::Success || Status == NetFSStatus::AlreadyMounted)
            Status = StatusOfMountedLocation(Status, File, Location.toStdString());
        g_object_unref(Cancellable);
        g_object_unref(Operation);
        g_object_unref(File);
        g_main_context_pop_thread_default(Context);
        g_main_context_unref(Context);
        return Status;
    }
};

TNetFSBackend& GioBackend() {
    static TGioNetFSBackend Instance;
    return Instance;
}

} // namespace

int NetFSStatusOfGioOutcome(const TGioMountOutcome& Outcome) {
    if (Outcome.Stopped)
        return NetFSStatus::Cancelled;
    if (Outcome.Succeeded)
        return NetFSStatus::Success;
    if (Outcome.TimedOut)
        return NetFSStatus::TimedOut;
    if (Outcome.AnonymousRefused)
        return NetFSStatus::GuestRefused;
    if (Outcome.AskedTwice)
        return NetFSStatus::AuthenticationFailed;
    if (Outcome.IsResolverError)
        return NetFSStatus::HostNotFound;
    if (Outcome.ForNFS && ((Outcome.IsIOError && Outcome.Code == G_IO_ERROR_PERMISSION_DENIED) ||
                           Contains(Outcome.Message, "Permission denied")))
        return NetFSStatus::NFSPermissionDenied;
    if (Outcome.IsIOError) {
        switch (Outcome.Code) {
        case G_IO_ERROR_ALREADY_MOUNTED:
            return NetFSStatus::AlreadyMounted;
        case G_IO_ERROR_PERMISSION_DENIED:
            return NetFSStatus::AuthenticationFailed;
        case G_IO_ERROR_HOST_NOT_FOUND:
            return NetFSStatus::HostNotFound;
        case G_IO_ERROR_CONNECTION_REFUSED:
            return NetFSStatus::ConnectionRefused;
        case G_IO_ERROR_TIMED_OUT:
            return NetFSStatus::TimedOut;
        case G_IO_ERROR_HOST_UNREACHABLE:
            return NetFSStatus::HostUnreachable;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return NetFSStatus::NetworkUnreachable;
        case G_IO_ERROR_NOT_FOUND:
            return NetFSStatus::SharePointNotFound;
        case G_IO_ERROR_NOT_SUPPORTED:
            return NetFSStatus::ProtocolNotSupported;
        default:
            break;
        }
    }
    return StatusOfErrorText(Outcome.Message);
}

QString GioLocationOfURL(const QString& URL, const QString& User) {
    const qsizetype SchemeEnd = URL.indexOf(QLatin1String("://"));
    if (SchemeEnd < 0)
        return URL;
    QString Scheme = URL.left(SchemeEnd).toLower();
    const QString Rest = URL.mid(SchemeEnd + 3);
    if (Scheme == QLatin1String("http"))
        Scheme = QStringLiteral("dav");
    else if (Scheme == QLatin1String("https"))
        Scheme = QStringLiteral("davs");
    QString Result = Scheme + QLatin1String("://");
    // NFS has no user in its locations.
    if (!User.isEmpty() && Scheme != QLatin1String("nfs"))
        Result += QString::fromLatin1(QUrl::toPercentEncoding(User)) + QLatin1Char('@');
    return Result + Rest;
}

int NetFSMountURLSync(const TNetFSMountRequest& Request) {
    TNetFSBackend& Active = Backend ? *Backend : GioBackend();
    int Status = NetFSStatus::MountFailed;
    RunWhileWaiting([&] { Status = Active.Mount(Request); });
    return Status;
}

QString NetFSMountFolder() {
    QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (Runtime.isEmpty()) {
        // Without a runtime folder GLib, and so the GVfs daemon, falls back to the cache folder.
        Runtime = qEnvironmentVariable("XDG_CACHE_HOME");
        if (Runtime.isEmpty())
            Runtime = HomeFolder() + QStringLiteral("/.cache");
    }
    while (Runtime.endsWith(QLatin1Char('/')))
        Runtime.chop(1);
    return Runtime + QStringLiteral("/gvfs/");
}

void SetNetFSMountTimeout(int TimeoutMs) {
    MountTimeoutMs = TimeoutMs > 0 ? TimeoutMs : 45000;
}

int NetFSMountTimeout() {
    return MountTimeoutMs;
}

void SetNetFSBackend(TNetFSBackend* NewBackend) {
    Backend = NewBackend;
}
