#pragma once

#include <QString>

struct TPingResult {
    // The host answered: ping ended with status 0 after receiving replies.
    bool Answered = false;
    QString Output;
    // Why the ping could not be run or the host was refused; '' otherwise.
    QString ErrorText;
};

// Pings Host Count times, waiting WaitSeconds for each reply (iputils flags -n -c -W). A host that
// could be read as an option or holds control characters is refused without running anything.
TPingResult RunPing(const QString& Host, int Count, int WaitSeconds);
