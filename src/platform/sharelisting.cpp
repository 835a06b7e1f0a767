#include "sharelisting.h"

#include "processrunner.h"

namespace {

QString SMBClient = QStringLiteral("/usr/bin/smbclient");
QString Showmount = QStringLiteral("/usr/sbin/showmount");

// Long enough for a slow server to answer; the caller has made sure it is there at all.
constexpr int ListingTimeoutMs = 30000;

} // namespace

QString SMBClientProgram() {
    return SMBClient;
}

void SetSMBClientProgram(const QString& Program) {
    SMBClient = Program;
}

QString ShowmountProgram() {
    return Showmount;
}

void SetShowmountProgram(const QString& Program) {
    Showmount = Program;
}

QByteArray RunSMBShareListing(const QString& Server, int Port, const TSMBLogin& Login, bool Grepable) {
    TProcessRequest Request;
    Request.Program = SMBClient;
    if (Grepable)
        Request.Arguments << QStringLiteral("-g");
    Request.Arguments << QStringLiteral("-L") << QStringLiteral("//") + Server;
    if (Port > 0)
        Request.Arguments << QStringLiteral("--port=") + QString::number(Port);
    // The "=" forms leave no room for a value to be read as an option.
    Request.Arguments << QStringLiteral("--user=") + Login.Username;
    if (!Login.Domain.isEmpty())
        Request.Arguments << QStringLiteral("--workgroup=") + Login.Domain;
    if (Login.Username.isEmpty() || Login.Password.isEmpty())
        Request.Arguments << QStringLiteral("--no-pass");
    else
        Request.Environment.insert(QStringLiteral("PASSWD"), Login.Password);
    // smbclient takes a user and even a password from these when they are set; only the login
    // given here may count.
    Request.UnsetEnvironment = {QStringLiteral("USER"), QStringLiteral("LOGNAME"),
                                QStringLiteral("PASSWD_FD"), QStringLiteral("PASSWD_FILE")};
    if (Login.Username.isEmpty() || Login.Password.isEmpty())
        Request.UnsetEnvironment << QStringLiteral("PASSWD");
    Request.TimeoutMs = ListingTimeoutMs;
    return RunProcess(Request).Output;
}

QByteArray RunNFSExportListing(const QString& Server) {
    TProcessRequest Request;
    Request.Program = Showmount;
    Request.Arguments = {QStringLiteral("-e"), QStringLiteral("--"), Server};
    Request.TimeoutMs = ListingTimeoutMs;
    return RunProcess(Request).Output;
}
