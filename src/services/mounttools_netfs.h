#pragma once

#include "mounttools.h"

#include <QString>

// Mounts a share of a network-file-system kind through the system's network-file-system service
// (or, for a share with a custom mount folder, through the command-line route). Returns '' when
// the share is mounted, else an error text. Sets AutoMountOnAppearStop when the share was
// mounted already and mounts on appearance.
QString MountWithNetFS(TNetworkShares& Shares, TNetworkShare& Share);

// The address the service gets: scheme, server, optional port and the percent-encoded path.
// '' for a kind the service does not mount.
QString NetFSAddressOf(const TNetworkShare& Share);

// The result text for a service status, as the share's kind and stored login decide it.
QString NetFSStatusText(int Status, const TNetworkShare& Share);
