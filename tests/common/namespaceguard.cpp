// Linked into every test that drives the whole application or starts servers: those may send
// packets (a mount at start, a Wake-on-LAN packet, a ping), so they run only inside the private
// network namespace that scripts/run-tests makes. Anywhere else the test stops before it starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SkipExitStatus = 77;

const bool Checked = [] {
    const char* Inside = std::getenv("DROVANA_IN_TEST_NAMESPACE");
    if (Inside && std::strcmp(Inside, "1") == 0)
        return true;
    const char* CI = std::getenv("CI");
    const bool UnderCI = CI && std::strcmp(CI, "true") == 0;
    std::fprintf(stderr, "This test runs only inside the private test network namespace: start it through "
                         "scripts/run-tests BUILD_DIR -R NAME.\n");
    std::exit(UnderCI ? 1 : SkipExitStatus);
}();

} // namespace
