/*
 * Serves a message port on a background thread. Each request and its id are recorded under a
 * mutex, then answered by the given function or, without one, by ServeHelperRequest with state
 * kept for the port's lifetime. Requests and Ids return copies taken under the same lock.
 */
#include "fakehelper.h"

#include "helpermessage.h"
#include "helperprotocol.h"
#include "messageport.h"

#include <unistd.h>

TFakeHelper::TFakeHelper(TAnswer Answer) {
    qputenv("DROVANA_MESSAGE_PORT_DIR", FDir.path().toUtf8());
    auto State = std::make_shared<THelperState>();
    QString Error;
    FPort = TLocalMessagePort::Create(
        QLatin1String(HelperLabel),
        [this, Answer, State](const TMessagePeer&, int32_t MsgId,
                              const QByteArray& Data) -> std::optional<QByteArray> {
            QMutexLocker Lock(&FMutex);
            FRequests << Data;
            FIds << MsgId;
            if (Answer)
                return Answer(Data);
            return ServeHelperRequest(*State, Data);
        },
        {}, MaxHelperRequestSize, ::getuid(), &Error);
    if (!FPort)
        qFatal("fake helper: %s", qPrintable(Error));
    // Runs in 50 ms slices so the destructor's FStop is noticed within one slice.
    FThread = std::thread([this] {
        while (!FStop)
            FPort->RunFor(0.05);
    });
}

TFakeHelper::~TFakeHelper() {
    FStop = true;
    FThread.join();
}

QList<QByteArray> TFakeHelper::Requests() {
    QMutexLocker Lock(&FMutex);
    return FRequests;
}

QList<int32_t> TFakeHelper::Ids() {
    QMutexLocker Lock(&FMutex);
    return FIds;
}
