#pragma once

#include "wifichannel.h"

#include <string>
#include <vector>

// A Wi-Fi channel that answers from what the test put into it and notes what it was asked.
class TFakeWiFiChannel final : public TWiFiChannel {
public:
    // Nothing: no nl80211 on this system.
    std::optional<std::vector<TBytes>> InterfaceReplies = std::vector<TBytes>();
    bool Up = true;
    int TriggerResult = 0;
    TScanWait WaitResult = TScanWait::Results;
    int ResultsError = 0;
    std::vector<TBytes> ScanReplies;

    // Each request made, with the interface index it named ("trigger 3"), in order.
    std::vector<std::string> Calls;

    std::optional<std::vector<TBytes>> Interfaces() override { return InterfaceReplies; }
    bool InterfaceIsUp(uint32_t IfIndex) override {
        Note("up", IfIndex);
        return Up;
    }
    int TriggerScan(uint32_t IfIndex) override {
        Note("trigger", IfIndex);
        return TriggerResult;
    }
    TScanWait AwaitScan(uint32_t IfIndex) override {
        Note("await", IfIndex);
        return WaitResult;
    }
    int ScanResults(uint32_t IfIndex, std::vector<TBytes>& Replies) override {
        Note("results", IfIndex);
        // A failed listing may have filled in part of it before it failed.
        Replies = ScanReplies;
        return ResultsError;
    }

    std::string CallList() const {
        std::string List;
        for (const std::string& Call : Calls)
            List += (List.empty() ? "" : ", ") + Call;
        return List;
    }

private:
    void Note(const char* What, uint32_t IfIndex) { Calls.push_back(What + (" " + std::to_string(IfIndex))); }
};
