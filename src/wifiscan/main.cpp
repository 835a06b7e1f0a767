// wavelist: prints the scan report of this machine's Wi-Fi to standard output and ends with
// status 0 whatever it found; its reader judges the run by the lines alone.
#include "nl80211channel.h"
#include "wavelist.h"

#include <netlink/netlink.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

namespace {

void WriteAll(int Fd, std::string_view Text) {
    while (!Text.empty()) {
        const ssize_t Written = write(Fd, Text.data(), Text.size());
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            return;
        Text.remove_prefix(size_t(Written));
    }
}

} // namespace

int main() {
    // A reader that stops reading early must not turn the exit status into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // libnl takes a debug level from the environment when it loads; the tool writes nothing but
    // its report.
    nl_debug = 0;
    std::string Report;
    try {
        TNl80211Channel Channel;
        ScanWiFiNetworks(Channel, Report);
    } catch (...) {
        // Out of memory half-way: no report at all rather than a cut one.
        Report.clear();
    }
    WriteAll(STDOUT_FILENO, Report);
    return 0;
}
