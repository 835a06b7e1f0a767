// Linked into every test that drives the whole application or starts servers: those may send
// packets (a mount at start, a Wake-on-LAN packet, a ping), so they run only inside the private
// network namespace that scripts/run-tests makes. Anywhere else the test stops before it starts.
//
// A test built with DROVANA_PRIVATE_MOUNTS (every end-to-end test, and any other that mounts) also
// gets a mount namespace of its own here, before anything can start a thread (which would keep it
// from making one): what it mounts (its FUSE mounts, the stand-in /etc that holds its test
// accounts, memory file systems) is seen by no other test and ends with it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef DROVANA_PRIVATE_MOUNTS
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

constexpr int SkipExitStatus = 77;

const bool Checked = [] {
    const char* Inside = std::getenv("DROVANA_IN_TEST_NAMESPACE");
    const char* CI = std::getenv("CI");
    const bool UnderCI = CI && std::strcmp(CI, "true") == 0;
    if (!Inside || std::strcmp(Inside, "1") != 0) {
        std::fprintf(stderr,
                     "This test runs only inside the private test network namespace: start it through "
                     "scripts/run-tests BUILD_DIR -R NAME.\n");
        std::exit(UnderCI ? 1 : SkipExitStatus);
    }
#ifdef DROVANA_PRIVATE_MOUNTS
    // Without root the test skips on its own, telling why.
    if (::geteuid() == 0 &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        std::fprintf(stderr, "This test cannot make a mount namespace of its own: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
#endif
    return true;
}();

} // namespace
