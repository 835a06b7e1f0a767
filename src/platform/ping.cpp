#include "ping.h"

#include "processrunner.h"
#include "shellquote.h"

#include <algorithm>

TPingResult RunPing(const QString& Host, int Count, int DeadlineSeconds, const QString& Program) {
    TPingResult Result;
    if (Host.isEmpty() || !IsSafeOperand(Host)) {
        Result.ErrorText = QStringLiteral("invalid host name");
        return Result;
    }
    Q_UNUSED(Count);
    const int Deadline = std::max(1, DeadlineSeconds);
    TProcessRequest Request;
    Request.Program = Program;
    Request.Arguments = {QStringLiteral("-n"), QStringLiteral("-c"),      QStringLiteral("1"),
                         QStringLiteral("-w"), QString::number(Deadline), QStringLiteral("-W"),
                         QStringLiteral("1"),  QStringLiteral("--"),      Host};
    // The deadline, plus room for the name lookup.
    Request.TimeoutMs = (Deadline + 5) * 1000;
    Request.MergeErrorOutput = true;
    const TProcessResult Run = RunProcess(Request);
    Result.Output = QString::fromUtf8(Run.Output);
    Result.ErrorText = Run.ErrorText;
    Result.Answered = Run.Succeeded();
    return Result;
}
