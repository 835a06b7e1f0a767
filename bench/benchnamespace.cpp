/*
 * Gives the benchmark process network and mount namespaces of its own, then mounts fresh /sys,
 * /run and /tmp and brings loopback up. Before /tmp is covered, the project's folders that live
 * under it are opened by descriptor. BindBack then binds them back at the same paths on the new
 * tmpfs. HelperProgram picks which helper build to start.
 */
#include "benchnamespace.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BenchEnv {

namespace {

// A new network namespace starts with lo down. This reads lo's flags and writes them back with up
// and running set. If the read fails, the write is skipped.
bool BringLoopbackUp() {
    const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    ifreq Request{};
    std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
    bool Ok = ::ioctl(Fd, SIOCGIFFLAGS, &Request) == 0;
    Request.ifr_flags |= IFF_UP | IFF_RUNNING;
    Ok = Ok && ::ioctl(Fd, SIOCSIFFLAGS, &Request) == 0;
    ::close(Fd);
    return Ok;
}

// Empty when the path cannot be resolved, for example when it does not exist.
std::string RealPath(const std::string& Path) {
    char Buffer[PATH_MAX];
    return ::realpath(Path.c_str(), Buffer) ? std::string(Buffer) : std::string();
}

// True only for a strict descendant: "/tmp/a/b" is inside "/tmp/a", but "/tmp/ab" and "/tmp/a"
// itself are not.
bool IsInside(const std::string& Path, const std::string& Folder) {
    return Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0 &&
           Path[Folder.size()] == '/';
}

// A folder that the fresh /tmp would hide, held open so that it can be bound back at its place.
struct THeldFolder {
    std::string Path;
    int Fd = -1;
};

// The folders this program needs that live under /tmp: its sources, its build, and the other
// builds that it is told to start. A clone under /tmp would otherwise vanish behind the fresh
// /tmp, and with it the programs and fixtures the benchmarks start from there.
std::vector<THeldFolder> HoldFoldersUnderTmp() {
    std::vector<std::string> Wanted = {DROVANA_BENCH_SOURCE_DIR, DROVANA_BENCH_BINARY_DIR};
    for (const char* Variable : {"DROVANA_BENCH_APP", "DROVANA_BENCH_COMPARE_APP", "DROVANA_BENCH_HELPER"})
        if (const char* Program = std::getenv(Variable); Program && *Program)
            Wanted.push_back(QFileInfo(QString::fromLocal8Bit(Program)).absolutePath().toStdString());
    const std::string Tmp = RealPath("/tmp");
    std::vector<std::string> Folders;
    for (const std::string& Path : Wanted) {
        const std::string Real = RealPath(Path);
        // The test compares resolved paths because /tmp may be a link, but the folder is kept
        // under its /tmp name, where it is bound back. With Tmp "/tmp", "/tmp/x/build" stays
        // "/tmp/x/build".
        if (!Tmp.empty() && IsInside(Real, Tmp))
            Folders.push_back("/tmp" + Real.substr(Tmp.size()));
    }
    // Sorting and removing duplicates drops repeats, such as two programs in one build folder.
    std::sort(Folders.begin(), Folders.end());
    Folders.erase(std::unique(Folders.begin(), Folders.end()), Folders.end());
    std::vector<THeldFolder> Held;
    // Only the outermost folders are held, because a folder inside a held one comes back with that
    // one's recursive bind.
    for (const std::string& Folder : Folders)
        if (std::none_of(Folders.begin(), Folders.end(),
                         [&Folder](const std::string& Other) { return IsInside(Folder, Other); }))
            Held.push_back({Folder, ::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)});
    return Held;
}

bool MakeFolders(const std::string& Path) {
    size_t At = 0;
    do {
        // This creates each prefix in turn. For "/tmp/a/b", At is 4, 6, then npos, giving "/tmp",
        // "/tmp/a", then the whole path. An existing folder is not an error.
        At = Path.find('/', At + 1);
        if (::mkdir(Path.substr(0, At).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    } while (At != std::string::npos);
    return true;
}

bool BindBack(const std::vector<THeldFolder>& Held) {
    bool Ok = true;
    for (const THeldFolder& Folder : Held) {
        // This path still reaches the held directory, though its name now lies under the fresh
        // tmpfs.
        const std::string Source = "/proc/self/fd/" + std::to_string(Folder.Fd);
        // After one failure, later folders are not mounted, but every descriptor is still closed.
        Ok = Ok && Folder.Fd >= 0 && MakeFolders(Folder.Path) &&
             ::mount(Source.c_str(), Folder.Path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        if (Folder.Fd >= 0)
            ::close(Folder.Fd);
    }
    return Ok;
}

} // namespace

QString EnterPrivateNamespace() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root, for network and mount namespaces of its own");
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return QStringLiteral("cannot make network and mount namespaces");
    // Mounts made here stay here; /sys shows this network.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return QStringLiteral("cannot mount fresh /sys and /run");
    // These must be opened before the tmpfs mount, because afterwards their paths would name the
    // empty tmpfs.
    const std::vector<THeldFolder> Held = HoldFoldersUnderTmp();
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return QStringLiteral("cannot mount a fresh /tmp");
    if (!BindBack(Held))
        return QStringLiteral("cannot keep this build's folders under the fresh /tmp");
    ::mkdir("/run/lock", 0755);
    ::mkdir("/run/user", 0755);
    ::mkdir("/tmp/.X11-unix", 01777);
    ::chmod("/tmp/.X11-unix", 01777);
    if (!BringLoopbackUp())
        return QStringLiteral("cannot bring up loopback");
    // What the test support and the namespace guards look for.
    qputenv("DROVANA_IN_TEST_NAMESPACE", "1");
    return QString();
}

// Uses DROVANA_BENCH_HELPER when it is set and not empty, else Built.
QString HelperProgram(const char* Built) {
    return qEnvironmentVariableIsEmpty("DROVANA_BENCH_HELPER") ? QString::fromLocal8Bit(Built)
                                                               : qEnvironmentVariable("DROVANA_BENCH_HELPER");
}

} // namespace BenchEnv
