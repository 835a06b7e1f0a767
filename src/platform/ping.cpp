/*
 * Builds the ping run for one host and runs it. PingRequest refuses an empty or unsafe host and
 * fills a process request; RunPing runs that request and takes a zero exit status as an answer.
 */
#include "ping.h"

#include "shellquote.h"

#include <algorithm>

std::optional<TProcessRequest> PingRequest(const QString& Host, int DeadlineSeconds, const QString& Program,
                                           QString* ErrorText) {
    if (Host.isEmpty() || !IsSafeOperand(Host)) {
        if (ErrorText)
            *ErrorText = QStringLiteral("invalid host name");
        return std::nullopt;
    }
    // A deadline of 0 or less becomes 1, so -w always gets a positive number; e.g. 0 gives -w 1
    // and a time-out of (1 + 5) * 1000 = 6000 ms.
    const int Deadline = std::max(1, DeadlineSeconds);
    TProcessRequest Request;
    Request.Program = Program;
    // The '--' before Host makes ping read it as the host operand, never as an option.
    Request.Arguments = {QStringLiteral("-n"), QStringLiteral("-c"),      QStringLiteral("1"),
                         QStringLiteral("-w"), QString::number(Deadline), QStringLiteral("-W"),
                         QStringLiteral("1"),  QStringLiteral("--"),      Host};
    // The deadline, plus room for the name lookup.
    Request.TimeoutMs = (Deadline + 5) * 1000;
    Request.MergeErrorOutput = true;
    return Request;
}

TPingResult RunPing(const QString& Host, int Count, int DeadlineSeconds, const QString& Program) {
    Q_UNUSED(Count);
    TPingResult Result;
    const std::optional<TProcessRequest> Request =
        PingRequest(Host, DeadlineSeconds, Program, &Result.ErrorText);
    if (!Request)
        return Result;
    // Output holds both streams because the request merges standard error into it.
    const TProcessResult Run = RunProcess(*Request);
    Result.Output = QString::fromUtf8(Run.Output);
    Result.ErrorText = Run.ErrorText;
    Result.Answered = Run.Succeeded();
    return Result;
}
