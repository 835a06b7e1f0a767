#pragma once

#include "mounttools.h"

// A share of Type named Name that shows in the menu, otherwise as a new share starts: what the
// tests' own share builders set their other fields on.
inline TNetworkShare NewMenuShare(const QString& Name, TNetworkShareType Type) {
    TNetworkShare Share;
    InitShare(Share);
    Share.MenuName = Name;
    Share.ShareType = Type;
    Share.isEnabledInMenu = true;
    return Share;
}
