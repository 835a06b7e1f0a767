#pragma once

#include "scanattributes.h"
#include "wifichannel.h"

#include <optional>
#include <string>

// A name as the scan report prints it: UTF-8, each control character written as "?" so that no
// name can start a line of its own; nothing for a missing name or one that is not valid UTF-8.
std::optional<std::string> NSStringToCString(const std::optional<TBytes>& Name);

// Appends the scan report of the first station interface to Report: its name and joined network,
// then either "Scan failed" or the count and one line per network. Nothing at all when there is
// no Wi-Fi. True on the early ends and a failed scan, false after a successful one.
bool ScanWiFiNetworks(TWiFiChannel& Channel, std::string& Report);
