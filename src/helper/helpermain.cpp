#include "helpermain.h"

#include "helpermessage.h"
#include "helperprotocol.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <fenv.h>

namespace {

constexpr double PauseSeconds = 1.0;
// Checks begun together end together: once one has, requests alone are served this long before
// the answers are taken, so that the others are taken in the same go rather than each with a
// wake-up of its own.
constexpr double GatherSeconds = 0.02;
// Longest single wait: of a pass whose checks set no time of their own, and of a helper with
// nothing to watch.
constexpr double LongestWaitSeconds = 60.0;

void StopOnSignal(int) {
    TLocalMessagePort::RequestStop();
}

// What the helper has to say goes to its standard error, which the service manager keeps.
void Report(const QString& Text) {
    std::fprintf(stderr, "%s: %s\n", HelperLabel, Text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

void RunHelperLoop(THelperState& State, TLocalMessagePort& Port, double Interval,
                   const TServerChecks& Checks) {
    for (;;) {
        UpdateServerStatuses(
            State, State.ForceRecheck, Checks,
            [&State, &Port](const std::vector<int>& Fds, qint64 TimeoutMs) {
                const double Seconds = TimeoutMs < 0 ? LongestWaitSeconds : double(TimeoutMs) / 1000.0;
                TLocalMessagePort::TRunResult Result = Port.RunFor(Seconds, Fds);
                if (Result == TLocalMessagePort::rrWatchedReady && Fds.size() > 1 && TimeoutMs != 0)
                    Result = Port.RunFor(GatherSeconds);
                if (Result == TLocalMessagePort::rrFinished)
                    State.ServingEnded = true;
            });
        if (State.ServingEnded)
            return;
        TLocalMessagePort::TRunResult Result;
        if (State.WatchList.isEmpty()) {
            // Nothing to check: the helper sleeps until a request comes (a new list is then
            // checked at once), rather than waking every cycle for an empty pass.
            Result = Port.RunFor(LongestWaitSeconds, {});
            if (Result == TLocalMessagePort::rrServed)
                Result = TLocalMessagePort::rrTimedOut;
        } else {
            // The slice and the pause serve requests alike, so they are one wait and one wake-up.
            Result = Port.RunFor(Interval + PauseSeconds);
        }
        if (Result != TLocalMessagePort::rrTimedOut || State.QuitRequested)
            return;
    }
}

int HelperMain() {
    fedisableexcept(FE_ALL_EXCEPT);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction Stop = {};
    Stop.sa_handler = StopOnSignal;
    sigemptyset(&Stop.sa_mask);
    sigaction(SIGTERM, &Stop, nullptr);
    sigaction(SIGINT, &Stop, nullptr);

    THelperState State;
    QString ErrorText;
    if (!ReadAuthorizedClient(AuthorizedClientPathInUse(), &State.Client, &ErrorText)) {
        Report(ErrorText);
        return 1;
    }
    auto Port = TLocalMessagePort::Create(
        QLatin1String(HelperLabel),
        [&State](const TMessagePeer& Peer, int32_t MsgId, const QByteArray& Data) {
            return HandleHelperMessage(State, Peer, MsgId, Data);
        },
        [&State](const TMessagePeer& Peer) { return State.Client.Admits(Peer); }, MaxHelperRequestSize,
        State.Client.Uid, &ErrorText);
    if (!Port) {
        Report(QStringLiteral("cannot open the message port: ") + ErrorText);
        return 1;
    }
    State.RestartedOnDemand = Port->ServiceManaged();
    RunHelperLoop(State, *Port, 1.0, SystemServerChecks(State.Client.Uid, Report));
    Port.reset();
    return 0;
}
