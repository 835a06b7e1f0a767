#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;
class TGvfsMountWatch;

// Tells which volumes were mounted and unmounted, by their mount points: kernel mounts (disks,
// memory file systems, FUSE, network file systems) through a change watch on the mount table
// (/proc/self/mountinfo), and the mounts of the GVfs daemon through GIO's volume monitor. Each
// change is told once, whichever source noticed it; changes made before the watcher was made are
// not told, and neither are the mounts of other users (IsMountOfAnotherUser).
class TVolumeWatcher : public QObject {
public:
    using TVolumeCallback = std::function<void(const QString& Path)>;

    // Both functions run on the thread of the watcher, from its event loop, never from inside a
    // call of the caller's own.
    TVolumeWatcher(TVolumeCallback Mounted, TVolumeCallback Unmounted, QObject* Parent = nullptr);
    ~TVolumeWatcher() override;
    TVolumeWatcher(const TVolumeWatcher&) = delete;
    TVolumeWatcher& operator=(const TVolumeWatcher&) = delete;

    // Tells nothing more (the watcher may still be on its way out).
    void Stop();
    // Compares the mounts with those seen last and tells the differences. The watches call it;
    // a caller that knows of a change may call it too.
    void CheckNow();

private:
    struct TSeen {
        QString MountPoint;
        QString Source;
    };
    // Every mount now, keyed by the kernel's mount id or the GVfs mount's root location.
    std::map<QString, TSeen> ReadMounts() const;
    // Runs what the volume monitor has pending, then waits again on its poll records.
    void ServeGvfsContext();

    TVolumeCallback FMounted;
    TVolumeCallback FUnmounted;
    std::map<QString, TSeen> FSeen;
    int FMountInfo = -1;
    QSocketNotifier* FMountInfoNotifier = nullptr;
    std::unique_ptr<TGvfsMountWatch> FGvfsWatch;
    // The volume monitor's poll records, by descriptor and kind of readiness.
    QHash<QPair<int, int>, QSocketNotifier*> FGvfsNotifiers;
    QTimer* FGvfsTimer = nullptr;
    // A check is due: set by the watches, cleared when it ran.
    QTimer* FCheck = nullptr;
};

// Gets the watch of the desktop's mounts ready in the background, as early in the start as may
// be: the desktop's volume services take a while to answer. A watcher made later waits for it.
void PrepareVolumeWatch();

// The source ("from" name: a device, a server's share) of the mount last seen on MountPoint by
// any watcher, also after it was unmounted; '' when none was seen there.
QString LastSourceOfMount(const QString& MountPoint);
