// The scan tool's report and arp's output as anything could shape them: whatever arrives, the
// tables get no control character, no more networks than report lines, and hosts in order.
#include "networkinfotext.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

bool HasControl(const QString& Text) {
    for (const QChar C : Text)
        if (C.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray Input(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const TWiFiScanReport Report = ParseWiFiScanReport(Input);
    if (Report.Networks.size() > Input.count('\n') + 1)
        __builtin_trap();
    if (Report.ScanFailed && !Report.Networks.isEmpty())
        __builtin_trap();
    if (HasControl(Report.CurrentNetwork))
        __builtin_trap();
    for (const TWiFiNetwork& Network : Report.Networks)
        if (HasControl(Network.SSID) || HasControl(Network.Channel))
            __builtin_trap();

    const QStringList Hosts = ArpHostLines(Input);
    for (qsizetype I = 0; I < Hosts.size(); ++I) {
        if (HasControl(Hosts[I]))
            __builtin_trap();
        if (I > 0 && QString::compare(Hosts[I - 1], Hosts[I], Qt::CaseInsensitive) > 0)
            __builtin_trap();
    }
    return 0;
}
