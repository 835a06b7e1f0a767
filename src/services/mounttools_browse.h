#pragma once

#include "mounttools.h"

#include <QByteArray>
#include <QString>

// Server browsing for the share editor's remote-path list: what a share's server offers, as lines
// ready to be shown as choices for RemotePath. Both calls block until the server has answered (the
// reachability check lets an absent server fail within a few seconds) and never report an error:
// an unreachable server, a failed login, a tool that cannot run and an empty answer all give ''.
// A server address (for SMB also a user name or domain) that starts with "-" or holds a control
// character, and an SMB user name with "%" in it, is refused before anything runs (logged,
// result '').
//
// Results: one path per line, each line ended by a line feed, sorted without regard to case
// (equal lines kept); every line starts with "/" and holds no control character. Nothing else
// comes back, so a caller can split at "\n" and offer each part as it stands.

// The disk shares of the share's SMB server as "/" + share name. Reads URL, Port (the server's
// port when above 0, else 445), Domain, Username and Password ('' user: anonymous listing). The
// password reaches the listing tool only through its environment.
QString ListSMBShares(TNetworkShare Share);

// The export paths of the share's NFS server. Reads URL only; the server's port mapper (port 111)
// must answer.
QString ListNFSExports(TNetworkShare Share);

// The parsing halves, for tests. Disk shares come from the grepable listing's "Disk|name|comment"
// lines. A "|" inside a name or a comment makes such a line ambiguous: then the table listing
// (smbclient without -g) must hold the line of exactly one way to cut it, else the line offers
// nothing. A name that is empty or holds "/" or "\" offers nothing either: a line gives at most one
// entry, and only a line of the type "Disk" gives one. Names are shown as VisibleText makes them.
QString SMBSharesFromListing(const QByteArray& Grepable, const QByteArray& Table = QByteArray());
// True when the grepable listing has an ambiguous disk share line, so the table listing is needed.
bool SMBListingNeedsTable(const QByteArray& Grepable);
// Export lines start with "/" and end with the client list after the last blank (showmount pads
// every path to the width of the longest one, so that may be a single blank); paths are shown as
// VisibleText makes them.
QString NFSExportsFromListing(const QByteArray& Output);
