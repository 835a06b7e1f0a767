#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class TLocalMessagePort;

// The helper daemon's answers, served in this process on a thread of its own, on a message port
// in a temporary folder (DROVANA_MESSAGE_PORT_DIR is set to it). Without an answer function it
// answers as the real helper does, watch list included (nothing is pinged). Records what it got.
class TFakeHelper {
public:
    using TAnswer = std::function<std::optional<QByteArray>(const QByteArray& Request)>;

    explicit TFakeHelper(TAnswer Answer = {});
    ~TFakeHelper();
    TFakeHelper(const TFakeHelper&) = delete;
    TFakeHelper& operator=(const TFakeHelper&) = delete;

    QList<QByteArray> Requests();
    QList<int32_t> Ids();

private:
    QTemporaryDir FDir;
    std::unique_ptr<TLocalMessagePort> FPort;
    std::atomic<bool> FStop{false};
    QMutex FMutex;
    QList<QByteArray> FRequests;
    QList<int32_t> FIds;
    std::thread FThread;
};
