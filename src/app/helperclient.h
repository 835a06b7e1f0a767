#pragma once

#include "mounttools.h"

#include <QString>

#include <cstdint>
#include <functional>

// The application's side of the conversation with the helper daemon: one request per
// connection, each waiting at most a second to be sent and a second for its reply.
class THelperClient {
public:
    // AddToLog of the main window: a message and whether it gets the time in front.
    using TLogFunction = std::function<void(const QString& Message, bool WithTime)>;

    explicit THelperClient(TLogFunction Log = {});

    void SetLog(TLogFunction Log) { FLog = std::move(Log); }

    // The reply as Windows Latin 1 text ('?' for what it lacks); '' when there is none.
    QString SendHelperMessage(const QString& Request);
    // Reaches the helper, installing it when it does not answer; true when it told its version.
    bool ConnectHelperTool();
    // True when the helper's port could be opened within Seconds.
    bool WaitForHelperTool(int Seconds);
    // Runs the installer through pkexec, which asks for an administrator's password.
    bool InstallHelperTool();
    // Sends the helper the servers to watch: SSH shares (when SSH status polling is on) and
    // shares that mount when their server appears.
    void UpdateHelperChecklist(const TNetworkShares& Shares, bool UseSSHStatusPolling, bool NetworkOffline);
    // "v.1.0" for "VERSION 1.0"; '' when the helper does not answer.
    QString GetHelperVersion();

    // Grows by one before every send attempt.
    int32_t HelperMessageID() const { return FHelperMessageID; }

    // The helper and its installer sit beside the application; the client is the application.
    QString HelperExecutable;
    QString InstallerExecutable;
    QString ClientExecutable;

private:
    bool HelperPortOpens() const;
    void Log(const QString& Message, bool WithTime) const;

    int32_t FHelperMessageID = 0;
    TLogFunction FLog;
};

// Whether a share belongs on the helper's checklist.
bool IsHelperChecklistShare(const TNetworkShare& Share, bool UseSSHStatusPolling);
// A share that belongs on the checklist but has an address or SSH user name that cannot go into a
// line of it: it is left out.
bool HasUnsendableChecklistValue(const TNetworkShare& Share);
// True when the checklist is not empty: some share belongs on it and can be sent.
bool NeedsHelperWatchList(const TNetworkShares& Shares, bool UseSSHStatusPolling);
