#pragma once

#include <QList>
#include <QStringList>

#include <sys/types.h>

// The running processes as /proc shows them, for finding a program by its exact argument list
// instead of by searching the text of a process listing.

struct TProcessInfo {
    pid_t Pid = 0;
    pid_t ParentPid = 0;
    uid_t RealUid = 0;
    // The argument list, the program name first; empty for kernel threads and zombies.
    QStringList Arguments;
};

// Every process of the user Uid that has an argument list, in ascending pid order. Processes that
// end while the list is read are left out.
QList<TProcessInfo> ListProcessesOfUser(uid_t Uid);

// The argument list of one process, empty when it has none or is gone.
QStringList ProcessArguments(pid_t Pid);

// Sends Signal to Pid, but only while that pid still runs the argument list Arguments: a pid that
// has been taken by another program since it was listed is left alone. True when sent.
bool SignalProcessIfUnchanged(pid_t Pid, const QStringList& Arguments, int Signal);
