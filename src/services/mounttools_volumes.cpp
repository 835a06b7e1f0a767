/*
 * Keeps the module's one pair of mount and unmount observers and passes registration calls through
 * to it. IsSystemVolume picks out the system's own mounts by a fixed list of folders and by the
 * source of the mount.
 */
#include "mounttools_volumes.h"

#include "observerpair.h"
#include "volumewatch.h"

#include <QStringList>

namespace {

// Built on first use. Every function of this file works on this one instance.
TObserverPair<TVolumeWatcher, const QString&>& Observers() {
    static TObserverPair<TVolumeWatcher, const QString&> Pair;
    return Pair;
}

} // namespace

void RegisterMountNotifications(TVolumeEvent OnMount, TVolumeEvent OnUnmount) {
    Observers().Register(std::move(OnMount), std::move(OnUnmount),
                         [](TVolumeEvent Mounted, TVolumeEvent Unmounted) {
                             // The watcher gets the pair's generation-checked tellers, not the
                             // caller's callbacks, so an event from a replaced watcher is dropped.
                             return new TVolumeWatcher(std::move(Mounted), std::move(Unmounted));
                         });
}

void UnregisterMountNotifications() {
    Observers().Unregister();
}

bool MountNotificationsRegistered() {
    return Observers().Registered();
}

bool IsSystemVolume(const QString& Path) {
    static const QStringList SystemFolders = {QStringLiteral("/snap"), QStringLiteral("/boot"),
                                              QStringLiteral("/run/credentials"),
                                              QStringLiteral("/var/lib/docker")};
    // Matches the folder itself or anything under it: "/boot/efi" matches, "/bootx" does not.
    for (const QString& Folder : SystemFolders)
        if (Path == Folder || Path.startsWith(Folder + QLatin1Char('/')))
            return true;
    // A path under none of the folders counts only when the source that LastSourceOfMount gives
    // for it starts with "/dev/loop".
    return LastSourceOfMount(Path).startsWith(QLatin1String("/dev/loop"));
}
