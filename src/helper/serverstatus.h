#pragma once

#include "authorizedclient.h"

#include <QByteArray>
#include <QList>

// One watched server. Texts are 8-bit Windows Latin 1, as the requests arrive.
struct TServerStatus {
    QByteArray Address;
    // Empty for a plain server, which is pinged; an entry with a user is looked for as an SSH
    // session instead.
    QByteArray SSHUser;
    // The SSH session runs through sshpass.
    bool SSHPasswordFlag = false;
    // NEW, ONLINE, OFFLINE, SSHACTIVE or SSHINACTIVE.
    QByteArray Status;
};

using TServerStatusList = QList<TServerStatus>;

// Everything the helper process keeps.
struct THelperState {
    TServerStatusList WatchList;
    // Counts the lists that replaced one another (a checklist, CLEARLIST): a check begun on an
    // earlier list never writes its answer into a later one.
    quint64 ListGeneration = 0;
    // The next status pass pings every plain server again.
    bool ForceRecheck = false;
    bool QuitRequested = false;
    // A service manager starts the helper again on the next request (socket activation), so
    // QUITHELPER may end it. A helper started directly would never come back: it answers
    // QUITHELPER by going back to the state it started in and keeps serving.
    bool RestartedOnDemand = true;
    // The message port stopped serving (a stop signal, or the port broke): a running pass ends
    // at the next entry instead of checking the rest of the list first.
    bool ServingEnded = false;
    TAuthorizedClient Client;

    void ReplaceWatchList(const TServerStatusList& List) {
        WatchList = List;
        ++ListGeneration;
    }
};
