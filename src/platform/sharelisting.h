#pragma once

#include <QByteArray>
#include <QString>

// The tools that ask a server what it offers: smbclient for the shares of an SMB server and
// showmount for the exports of an NFS server. Each is started directly with an argument list,
// never through a shell, waited for (with a time-out), and only its standard output is returned:
// empty when it could not be started. Callers check the server, user and domain with
// IsSafeOperand first.

// Where the tools are (settings, so tests can point elsewhere).
QString SMBClientProgram();
void SetSMBClientProgram(const QString& Program);
QString ShowmountProgram();
void SetShowmountProgram(const QString& Program);

struct TSMBLogin {
    QString Domain;
    // '' lists anonymously.
    QString Username;
    // Reaches smbclient only through its environment; '' logs in without a password.
    QString Password;
};

// The share listing of Server: with Grepable "type|name|comment" lines (among others), else the
// table for people, "\t" + name padded to 15 bytes + " " + type padded to 10 + comment. Port 0 or
// less is smbclient's default.
QByteArray RunSMBShareListing(const QString& Server, int Port, const TSMBLogin& Login, bool Grepable = true);

// showmount's export list of Server: a heading, then one line per export with its clients.
QByteArray RunNFSExportListing(const QString& Server);
