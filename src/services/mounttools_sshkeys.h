#pragma once

#include "mounttools.h"

// The user's SSH key, at SSHKeyFile (private half) and SSHKeyFile + ".pub" (public half), for the
// SSHFS and SSH shares that log in without a password. SSHKeyFile must be an absolute path (the
// main window expands "~" at start-up). Each call blocks until the tools it starts have ended and
// reports only through its result; a refused value is logged.

// True when both halves exist (symbolic links followed).
bool SSHKeyExists();

// Makes the key pair complete and returns SSHKeyExists afterwards. A missing private key is
// generated (RSA, no passphrase, so that mounts can log in without a question) into its folder,
// which is created with mode 0700 when missing. An existing private key is never deleted or
// replaced: when only its ".pub" is missing, that is made again from the private key (which
// fails, leaving the key as it is, for a key with a passphrase). A key path that starts with "-"
// or holds a control character is refused.
bool CreateSSHKey();

// Installs the public key on the share's server with the share's password (sshpass -e, the
// password only in the SSHPASS variable of its environment; an empty one is passed on as it is):
// ssh-copy-id with the key, the connection options of every ssh we start (a new server's key is
// recorded, a changed one refused, a connect time-out, the share's port when above 0) and then
// "Username@URL" (just URL without a user name). True when that ended with exit status 0; a wrong
// password, an absent server, a refused host key, a missing key or tool all give false. A server
// address or user name that starts with "-" or holds a control character is refused.
bool CopySSHKeyToServer(TNetworkShare Share);
