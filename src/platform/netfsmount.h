#pragma once

#include <QString>

// Mounting a network location where the system chooses the mount point: this platform's
// network-file-system service. The Linux backend mounts through GIO/GVfs; its mounts appear under
// $XDG_RUNTIME_DIR/gvfs/, this platform's "/Volumes/".

// The folder in which the desktop's mounts appear, with a trailing "/": the GVfs bridge's folder
// inside the user's runtime folder, found as GVfs finds it (XDG_RUNTIME_DIR, else the cache
// folder). Named in log lines, so the user can go and look.
QString NetFSMountFolder();

// The open options of a mount.
struct TNetFSOpenOptions {
    // Never ask the user anything: every question is answered from the request or refused.
    bool NoUI = true;
    // Log in as guest (anonymously) instead of with a user name and password.
    bool Guest = false;
};

struct TNetFSMountRequest {
    // smb://, afp://, nfs://, http(s):// (WebDAV) or ftp:// with server, optional port and path.
    QString URL;
    // When False no user and no password are given; the mount then goes as guest.
    bool HasCredentials = false;
    QString User;
    QString Password;
    // Workgroup or domain for SMB; '' when none.
    QString Domain;
    TNetFSOpenOptions OpenOptions;
};

// Status numbers of the service, in its own numbering (0 = mounted).
namespace NetFSStatus {
constexpr int Success = 0;
constexpr int NFSPermissionDenied = 13;
constexpr int AlreadyMounted = 17;
constexpr int AuthenticationFailed = 80;
constexpr int HostNotFound = 60;
constexpr int GuestRefused = 549;
constexpr int InvalidArgument = -3221;
constexpr int PermissionDenied = -3212;
constexpr int ConnectionRefused = -3260;
constexpr int TimedOut = -3259;
constexpr int HostUnreachable = -3264;
constexpr int HostDown = -3263;
constexpr int ConnectionReset = -3253;
constexpr int NetworkUnreachable = -3250;
constexpr int SharePointNotFound = -6003;
constexpr int ProtocolNotSupported = -5996;
constexpr int MountFailed = -6602;
// The wait was stopped before the mount ended (the user stopped it, or the program quits).
constexpr int Cancelled = -128;
} // namespace NetFSStatus

// What a finished GIO mount call reported, in the terms the status mapping needs.
struct TGioMountOutcome {
    bool Succeeded = false;
    // The error, when the call failed: whether it is a GIO error, a resolver error, its code and text.
    bool IsIOError = false;
    bool IsResolverError = false;
    int Code = 0;
    QString Message;
    // Passwords were asked for a second time (the first answer was refused).
    bool AskedTwice = false;
    // The answer that was refused was the anonymous one, or the server does not offer guest access.
    bool AnonymousRefused = false;
    // The wait ended before the call did.
    bool TimedOut = false;
    // The wait was stopped.
    bool Stopped = false;
    // The location was an NFS export: a refusal there is the export's permission, not a login.
    bool ForNFS = false;
};

// The service's status for a GIO outcome.
int NetFSStatusOfGioOutcome(const TGioMountOutcome& Outcome);

// The GIO location for a service URL: WebDAV as dav/davs, and the user name (when there is one)
// inside it, so that mounts of the same share by different users stay apart.
QString GioLocationOfURL(const QString& URL, const QString& User);

// Mounts and returns the service status once the mount has ended. The mount is waited for at most
// the mount time-out; the wait lets the application's events run (RunWhileWaiting), so the
// backend runs on a thread of its own then. Stopping the wait group cancels the mount.
int NetFSMountURLSync(const TNetFSMountRequest& Request);

// The longest a mount may take (milliseconds); a dead server cannot hold the program longer.
void SetNetFSMountTimeout(int TimeoutMs);
int NetFSMountTimeout();

// Replaces the mounting backend (tests); nullptr puts GIO back.
class TNetFSBackend {
public:
    virtual ~TNetFSBackend() = default;
    virtual int Mount(const TNetFSMountRequest& Request) = 0;
};
void SetNetFSBackend(TNetFSBackend* Backend);
