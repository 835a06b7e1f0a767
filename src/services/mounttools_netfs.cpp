/*
 * Turns a share into a GVfs mount address and the mount's numeric status into a text for the user.
 * MountWithNetFS picks the route. A share without UseVolumes goes to MountWithCommandLine. Any
 * other share is checked for a server address, a supported kind and plain-data fields, and only
 * then is mounted through NetFSMountURLSync, which blocks until it answers. NetFSStatusText reads
 * a status in a fixed order: two codes that depend on the share, then the general table, then the
 * NFS table for NFS shares only, and last a generic text that carries the code.
 */
#include "mounttools_netfs.h"

#include "hostaddress.h"
#include "mounttools_routes.h"
#include "netfsmount.h"
#include "servicelog.h"
#include "shellquote.h"
#include "urlencoding.h"

#include <QHash>

namespace {

// Gives '' for SSHFS, SSH, stUndefined, stUnused and stSeparator. NetFSAddressOf passes that on as
// '', and MountWithNetFS then answers "Unsupported Mount Type". For WebDAV, UseSSL alone chooses
// between https and http.
QString SchemeOf(const TNetworkShare& Share) {
    switch (Share.ShareType) {
    case stSMB:
        return QStringLiteral("smb://");
    case stAFP:
        return QStringLiteral("afp://");
    case stNFS:
        return QStringLiteral("nfs://");
    case stWebDav:
        return Share.UseSSL ? QStringLiteral("https://") : QStringLiteral("http://");
    case stFTP:
        return QStringLiteral("ftp://");
    default:
        return QString();
    }
}

// Built once, on the first call, and shared by every later lookup. Status 0 gives '', the same
// answer a successful command-line mount gives. Codes 17 and 549 are answered by NetFSStatusText
// before this table is read.
const QHash<int, QString>& StatusTexts() {
    static const QHash<int, QString> Texts = {
        {0, QString()},
        {22, QStringLiteral("Error - Server rejected the connection: Authentication error")},
        {60, QStringLiteral("Error - Unable to reach server")},
        {80, QStringLiteral("Error - Unknown user or invalid password")},
        {-6602, QStringLiteral("Error - Mount failed")},
        {NetFSStatus::Cancelled, QStringLiteral("Error - Mount stopped")},
        {-6600, QStringLiteral("Error - Internal error")},
        {-6005, QStringLiteral("Error - Share already closed")},
        {-6004, QStringLiteral("Error - Guest access not supported")},
        {-6003, QStringLiteral("Error - Share point not available")},
        {-5999, QStringLiteral("Error - Account restricted")},
        {-5998, QStringLiteral("Error - Share point not available")},
        {-5997, QStringLiteral("Error - Authentication mechanism not supported by server")},
        {-5996, QStringLiteral("Error - Version of file access protocol not supported by server")},
        {-5046, QStringLiteral("Error - Password change Policy error")},
        {-5045, QStringLiteral("Error - Password needs to be changed")},
        {-3264, QStringLiteral("Error - No route to host")},
        {-3263, QStringLiteral("Error - Host is down")},
        {-3260, QStringLiteral("Error - Connection refused")},
        {-3259, QStringLiteral("Error - Connection timed out")},
        {-3258, QStringLiteral("Error - Too many references: can't splice")},
        {-3257, QStringLiteral("Error - Can't send after socket shutdown")},
        {-3256, QStringLiteral("Error - Socket is not connected")},
        {-3255, QStringLiteral("Error - Socket is already connected")},
        {-3254, QStringLiteral("Error - No buffer space available")},
        {-3253, QStringLiteral("Error - Connection reset by peer")},
        {-3252, QStringLiteral("Error - Software caused connection abort")},
        {-3251, QStringLiteral("Error - Network dropped connection on reset")},
        {-3250, QStringLiteral("Error - Network is unreachable")},
        {-3249, QStringLiteral("Error - Network is down")},
        {-3248, QStringLiteral("Error - Can't assign requested address")},
        {-3247, QStringLiteral("Error - Address already in use")},
        {-3244, QStringLiteral("Error - Operation not supported on socket")},
        {-3243, QStringLiteral("Error - Socket type not supported")},
        {-3242, QStringLiteral("Error - Protocol not supported")},
        {-3241, QStringLiteral("Error - Protocol not available")},
        {-3240, QStringLiteral("Error - Protocol wrong type for socket")},
        {-3238, QStringLiteral("Error - Destination address required")},
        {-3237, QStringLiteral("Error - Socket operation on non-socket")},
        {-3234, QStringLiteral("Error - Call would block, so was aborted")},
        {-3221, QStringLiteral("Error - Invalid argument")},
        {-3218, QStringLiteral("Error - No such device")},
        {-3216, QStringLiteral("Error - File exists")},
        {-3215, QStringLiteral("Error - Device or resource busy")},
        {-3213, QStringLiteral("Error - Bad address")},
        {-3212, QStringLiteral("Error - Permission denied")},
        {-3211, QStringLiteral("Error - Not enough space")},
        {-3210, QStringLiteral("Error - Try operation again later")},
        {-3208, QStringLiteral("Error - Bad file number")},
        {-3205, QStringLiteral("Error - No such device or address")},
        {-3204, QStringLiteral("Error - I/O error")},
        {-3203, QStringLiteral("Error - Interrupted system service")},
        {-3202, QStringLiteral("Error - No such resource")},
        {-3201, QStringLiteral("Error - No such file or directory")},
        {-3200, QStringLiteral("Error - Permission denied")},
    };
    return Texts;
}

// Read only for NFS shares, and only for a code the general table lacks; none of these keys is in
// that table.
const QHash<int, QString>& NFSStatusTexts() {
    static const QHash<int, QString> Texts = {
        {1, QStringLiteral("NFS Error - Owner specific Permission error: Not Owner")},
        {2, QStringLiteral("NFS Error - No such file or directory")},
        {5, QStringLiteral("NFS Error - I/O error while processing the requested operation")},
        {6, QStringLiteral("NFS Error - I/O error, No such device or address")},
        {13, QStringLiteral("NFS Error - Permission denied")},
    };
    return Texts;
}

// A value that would reach the service as something other than plain data is refused.
bool HasUnsafeField(const TNetworkShare& Share) {
    // The URL must pass IsSafeOperand. The path, user name and domain need only be free of control
    // characters.
    return !IsSafeOperand(Share.URL) || HasControlCharacter(Share.RemotePath) ||
           HasControlCharacter(Share.Username) || HasControlCharacter(Share.Domain);
}

} // namespace

// Built from scheme, HostForURL's form of the address, an optional ":port" and the path. The path
// is made to start with "/" before it is URL-encoded, so with RemotePath "homework" the host is
// followed by an encoded "/homework". With Port 139 the host gets ":139"; with 0 it gets no port.
QString NetFSAddressOf(const TNetworkShare& Share) {
    const QString Scheme = SchemeOf(Share);
    if (Scheme.isEmpty())
        return QString();
    QString Address = HostForURL(Share.URL);
    // A port of 0 or below means "no port".
    if (Share.Port > 0)
        Address += QLatin1Char(':') + QString::number(Share.Port);
    Address += URLEncode(RemotePathOnServer(Share.RemotePath));
    return Scheme + Address;
}

// When the user name or the password is empty, 549 reads as refused guest access; when both are
// filled, it reads as an unknown share or user.
QString NetFSStatusText(int Status, const TNetworkShare& Share) {
    if (Status == 17)
        return QStringLiteral("Error - Share already mounted");
    if (Status == 549)
        return Share.Username.isEmpty() || Share.Password.isEmpty()
                   ? QStringLiteral("Error - Guest access not allowed")
                   : QStringLiteral("Error - Unknown Share or User");
    const auto Found = StatusTexts().constFind(Status);
    if (Found != StatusTexts().constEnd())
        return *Found;
    if (Share.ShareType == stNFS) {
        const auto NFS = NFSStatusTexts().constFind(Status);
        if (NFS != NFSStatusTexts().constEnd())
            return *NFS;
    }
    // Any code found in neither table still reaches the user, with its number.
    return QStringLiteral("Error - Mount failed (Error code: ") + QString::number(Status) + QLatin1Char(')');
}

// Share is passed by reference, so the mount can set its AutoMountOnAppearStop flag.
QString MountWithNetFS(TNetworkShares& Shares, TNetworkShare& Share) {
    if (!Share.UseVolumes) {
        // The tool's own reason tells the user more than that it failed.
        QString Reason;
        // MountWithCommandLine fills Reason when it fails; "Mount Error" stands in only when it
        // gives none.
        if (MountWithCommandLine(Shares, Share, &Reason))
            return QString();
        return Reason.isEmpty() ? QStringLiteral("Mount Error") : Reason;
    }
    AddToLog(QStringLiteral("Mount method: GVfs"), true);
    // The checks run in this order, so a share with no address is reported as such before its kind
    // or its fields are looked at.
    if (Share.URL.isEmpty())
        return QStringLiteral("Error - Mount failed (Server Address not defined)");
    const QString Address = NetFSAddressOf(Share);
    if (Address.isEmpty())
        return QStringLiteral("Error - Unsupported Mount Type");
    // A refused field is reported with the text of an invalid-argument status, and nothing is
    // mounted.
    if (HasUnsafeField(Share))
        return NetFSStatusText(NetFSStatus::InvalidArgument, Share);

    TNetFSMountRequest Request;
    Request.URL = Address;
    // The request runs with NoUI set, so it asks the user for nothing.
    Request.OpenOptions.NoUI = true;
    // Credentials go out when login is off, even as empty strings, or when both user name and
    // password are filled. Login on with either one empty sends a guest request instead.
    if (!Share.UseLogin || (!Share.Username.isEmpty() && !Share.Password.isEmpty())) {
        Request.HasCredentials = true;
        Request.User = Share.Username;
        Request.Password = Share.Password;
    } else {
        Request.OpenOptions.Guest = true;
    }
    // Only SMB requests carry the domain.
    if (Share.ShareType == stSMB)
        Request.Domain = Share.Domain;

    const int Status = NetFSMountURLSync(Request);
    // A share that was already mounted gets its AutoMountOnAppearStop set, but only when
    // AutoMountOnAppear is on. The status text is still returned as an error.
    if (Status == NetFSStatus::AlreadyMounted && Share.AutoMountOnAppear)
        Share.AutoMountOnAppearStop = true;
    return NetFSStatusText(Status, Share);
}
