/*
 * Answers from a replaceable static function, or Qt's tray check while that function is empty.
 */
#include "statusarea.h"

#include <QSystemTrayIcon>

namespace {

std::function<bool()>& Probe() {
    static std::function<bool()> Instance;
    return Instance;
}

} // namespace

bool StatusAreaAvailable() {
    if (Probe())
        return Probe()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetStatusAreaProbe(std::function<bool()> NewProbe) {
    Probe() = std::move(NewProbe);
}
