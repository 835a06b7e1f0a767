#pragma once

#include "processrunner.h"

#include <QString>

#include <optional>

struct TPingResult {
    // The host answered: ping ended with status 0 after receiving a reply.
    bool Answered = false;
    QString Output;
    // Why the ping could not be run or the host was refused; '' otherwise.
    QString ErrorText;
};

// Whether Host answers within DeadlineSeconds. ping sends a probe a second until the first reply
// or the deadline (iputils: -n -c 1 -w DeadlineSeconds -W 1), so a live host answers in
// milliseconds and a dead one costs the whole deadline, as Count probes of a second each would;
// Count itself adds nothing to that. A host that could be read as an option or holds control
// characters is refused without running anything.
// Program is the ping to run: the user's own through the search path by default, a fixed path
// where root runs it.
TPingResult RunPing(const QString& Host, int Count, int DeadlineSeconds,
                    const QString& Program = QStringLiteral("ping"));

// The run of Program that RunPing makes, for a caller that starts it and waits for it itself
// (the host answered when it ends with status 0); nothing, with ErrorText set, for a host that is
// refused.
std::optional<TProcessRequest> PingRequest(const QString& Host, int DeadlineSeconds, const QString& Program,
                                           QString* ErrorText = nullptr);
