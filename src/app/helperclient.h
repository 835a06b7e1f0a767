#pragma once

#include "messageport.h"
#include "mounttools.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The application's side of the conversation with the helper daemon: one request per
// connection, each waiting at most a second to be sent and a second for its reply.
class THelperClient {
public:
    // AddToLog of the main window: a message and whether it gets the time in front.
    using TLogFunction = std::function<void(const QString& Message, bool WithTime)>;
    // Asked between two tries: True ends a wait early.
    using TCancelled = std::function<bool()>;

    // How far reaching the helper got without waiting for it.
    enum TConnectStart {
        csConnected, // the helper told its version
        csFailed,    // the helper is there but did not answer, or refuses this user or program
        csPending,   // nothing answers yet: wait for it, and install it if it does not come
    };

    explicit THelperClient(TLogFunction Log = {});

    void SetLog(TLogFunction Log) { FLog = std::move(Log); }

    // The reply as Windows Latin 1 text ('?' for what it lacks); '' when there is none, and after
    // SendQuitMessage.
    QString SendHelperMessage(const QString& Request);
    // Tells the helper that the application quits ("QUITHELPER"), waiting half a second at most to
    // send and as long for the reply, which is not read: the quit must not wait for a helper that
    // does not answer. Nothing is sent to the helper after it.
    void SendQuitMessage();
    // Reaches the helper, installing it when it does not answer; true when it told its version.
    // The same as BeginConnectHelperTool, then for csPending the wait, the installation and
    // FinishConnectHelperTool.
    bool ConnectHelperTool();
    // The part of ConnectHelperTool that never waits for the helper to come.
    TConnectStart BeginConnectHelperTool();
    // Ends ConnectHelperTool after the wait and the installation, Reached telling whether either
    // succeeded.
    bool FinishConnectHelperTool(bool Reached);
    // True when the helper's port could be opened within Seconds.
    bool WaitForHelperTool(int Seconds, const TCancelled& Cancelled = {});
    // Runs the installer through pkexec, which asks for an administrator's password.
    bool InstallHelperTool();
    // Sends the helper the servers to watch: SSH shares (when SSH status polling is on) and
    // shares that mount when their server appears.
    void UpdateHelperChecklist(const TNetworkShares& Shares, bool UseSSHStatusPolling, bool NetworkOffline);
    // "v.1.0" for "VERSION 1.0"; '' when the helper does not answer.
    QString GetHelperVersion();

    // Grows by one before every send attempt.
    int32_t HelperMessageID() const { return FHelperMessageID; }
    // Why the helper turned this program away at the last ConnectHelperTool; '' when it did not.
    QString HelperRefusal() const { return FRefusal; }

    // The helper and its installer: in their installed folder when the application runs
    // installed, beside it otherwise. The client is the application.
    QString HelperExecutable;
    QString InstallerExecutable;
    QString ClientExecutable;

private:
    // One request: the reply's data, with the send result and why the port did not open.
    std::optional<QByteArray> Exchange(const QString& Request, TMessagePortStatus* Status, int* ConnectError,
                                       double SendTimeout, double ReceiveTimeout);
    // The reply's data as Windows Latin 1 text, noted in the system log.
    static QString ReplyText(const QByteArray& Reply);
    bool AskHelperVersion();
    void NoteRefusal(const QString& Why);
    void Log(const QString& Message, bool WithTime) const;

    int32_t FHelperMessageID = 0;
    QString FRefusal;
    // QUITHELPER went out.
    bool FClosed = false;
    TLogFunction FLog;
};

// The wait for the helper and its installation at start-up, on a thread of their own, so that
// the status-bar icon does not wait for them (an administrator may take minutes to answer).
// Starts at once. Log lines arrive through Logged and the end through Done, both on the thread
// that made this object. Stop ends the wait and an installation under way (its administrator's
// prompt goes with it) and starts none; deleting the object stops it and waits for its thread, so
// nothing of it outlives the object.
class THelperStartConnection : public QObject {
    Q_OBJECT
public:
    explicit THelperStartConnection(const THelperClient& Client, QObject* Parent = nullptr);
    ~THelperStartConnection() override;
    void Stop();

signals:
    void Logged(const QString& Message, bool WithTime);
    // Reached: the wait or the installation succeeded.
    void Done(bool Reached);

private:
    struct TShared;
    std::shared_ptr<TShared> FShared;
};

// Where the helper and its installer are for a program in ProgramFolder: their own folder when the
// program runs installed, the program's folder in a build folder.
QString HelperToolsFolder(const QString& ProgramFolder);

// Whether a share belongs on the helper's checklist.
bool IsHelperChecklistShare(const TNetworkShare& Share, bool UseSSHStatusPolling);
// A share that belongs on the checklist but has an address or SSH user name that cannot go into a
// line of it: it is left out.
bool HasUnsendableChecklistValue(const TNetworkShare& Share);
// True when the checklist is not empty: some share belongs on it and can be sent.
bool NeedsHelperWatchList(const TNetworkShares& Shares, bool UseSSHStatusPolling);
