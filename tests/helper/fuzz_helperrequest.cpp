// Fuzz target: requests to the helper, in any order and of any content, from its authorised
// client, with status passes in between that see the list change under them.

#include "fakechecks.h"
#include "helpermessage.h"
#include "serverwatch.h"

#include <cstdint>
#include <cstdlib>

namespace {

THelperState& State() {
    static THelperState S = [] {
        THelperState Initial;
        Initial.Client.Uid = 1000;
        Initial.Client.Executable = QStringLiteral("/usr/bin/drovana");
        return Initial;
    }();
    return S;
}

TMessagePeer Client() {
    TMessagePeer Peer;
    Peer.Pid = 4242;
    Peer.Uid = 1000;
    Peer.Executable = QStringLiteral("/usr/bin/drovana");
    return Peer;
}

void Check(bool Condition) {
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    THelperState& S = State();
    const QByteArray Request(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QByteArray Before = BuildListStatus(S.WatchList);

    const std::optional<QByteArray> Reply = HandleHelperMessage(S, Client(), 1, Request);
    Check(Reply && !Reply->isEmpty());
    if (Reply->startsWith("LIST ERROR: "))
        Check(BuildListStatus(S.WatchList) == Before);
    const QByteArray Status = BuildListStatus(S.WatchList);
    if (!S.WatchList.isEmpty())
        Check(Status.count('\n') == 1 + 2 * S.WatchList.size());

    // Nobody else is ever answered.
    TMessagePeer Stranger = Client();
    Stranger.Uid = 0;
    Check(!HandleHelperMessage(S, Stranger, 2, Request));

    // A pass whose waits for its checks receive the same request again; one check at a time, so
    // that the list can change between any two entries.
    TServerChecks Checks;
    Checks.StartPing = [](const TServerStatus& E) {
        return std::make_unique<TAnsweredCheck>(E.Address.size() % 2 == 0);
    };
    Checks.ReadProcesses = [] { return TProcessArguments{{"ssh", "u@h"}, {"sshpass", "-e", "ssh", "x@h"}}; };
    int Slices = 0;
    UpdateServerStatuses(
        S, S.ForceRecheck, Checks,
        [&](const std::vector<int>&, qint64) {
            if (Slices++ < 2)
                HandleHelperMessage(S, Client(), 3, Request);
        },
        1);
    for (const TServerStatus& E : S.WatchList)
        Check(E.Status == "NEW" || E.Status == "ONLINE" || E.Status == "OFFLINE" || E.Status == "SSHACTIVE" ||
              E.Status == "SSHINACTIVE");

    S.QuitRequested = false;
    if (S.WatchList.size() > 4096)
        S.WatchList.clear();
    return 0;
}
