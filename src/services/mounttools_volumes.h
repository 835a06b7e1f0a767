#pragma once

#include <QString>

#include <functional>

// Observers of volumes being mounted and unmounted anywhere on the system. The callback gets the
// volume's mount point; an empty callback counts as not set.
using TVolumeEvent = std::function<void(const QString& Path)>;

// Stores both callbacks and starts observing. A pair registered before is replaced, so each event
// is told once.
void RegisterMountNotifications(TVolumeEvent OnMount, TVolumeEvent OnUnmount);
// Stops observing; nothing more is told until the next registration. The callbacks stay stored.
void UnregisterMountNotifications();
// True while a pair of observers is registered.
bool MountNotificationsRegistered();

// True for the system's own mounts that a user does not care to hear about: those under /snap,
// /boot, /run/credentials and /var/lib/docker, and file systems on loop devices.
bool IsSystemVolume(const QString& Path);
