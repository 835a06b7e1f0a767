#include "ping.h"

#include "processrunner.h"
#include "shellquote.h"

#include <algorithm>

TPingResult RunPing(const QString& Host, int Count, int WaitSeconds) {
    TPingResult Result;
    if (Host.isEmpty() || !IsSafeOperand(Host)) {
        Result.ErrorText = QStringLiteral("invalid host name");
        return Result;
    }
    Count = std::max(1, Count);
    WaitSeconds = std::max(1, WaitSeconds);
    TProcessRequest Request;
    Request.Program = QStringLiteral("ping");
    Request.Arguments = {QStringLiteral("-n"),
                         QStringLiteral("-c"),
                         QString::number(Count),
                         QStringLiteral("-W"),
                         QString::number(WaitSeconds),
                         QStringLiteral("--"),
                         Host};
    // Each unanswered request waits its full time, plus room for the name lookup.
    Request.TimeoutMs = (Count * WaitSeconds + 5) * 1000;
    Request.MergeErrorOutput = true;
    const TProcessResult Run = RunProcess(Request);
    Result.Output = QString::fromUtf8(Run.Output);
    Result.ErrorText = Run.ErrorText;
    Result.Answered = Run.Succeeded();
    return Result;
}
