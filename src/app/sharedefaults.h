#pragma once

#include "mounttools.h"

#include <QString>

// The main window's copy of what a new share starts with; members are named as the keys of the
// preference file's ShareDefaults section and mirror the settings globals of mounttools.
struct TShareDefaults {
    QString MenuLabel;
    bool Enabled = true;
    bool AutoLabel = false;
    bool AutoLabel_MountType = false;
    bool AutoLabel_RemotePath = false;
    bool AutoLabel_ServerName = false;
    bool AutoLabel_WakeOnLAN = false;
    bool Default_PingFirst = false;
    TNetworkShareType ShareType = stUndefined;
    bool Default_UseVolumes = true;
    QString CustomMountPath;
};

// The folder Path names as an absolute path: a leading "~" stands for the home folder, and a
// relative path is taken from the current folder; a trailing "/" stays.
QString AbsolutePath(const QString& Path);
