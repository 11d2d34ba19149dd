#pragma once

#include <string>
#include <vector>

namespace platform::volumes {

// Mount points of the iso9660 and udf file systems in a mountinfo text, in line order. Octal
// escapes of the mount point (\040 for a blank) are decoded; malformed lines are skipped.
std::vector<std::string> opticalMountPoints(const std::string& mountInfo);

// The folders that stand for the machine's CD-ROM volumes: the colon-separated list of
// KV_KEY_VOLUMES when that variable is set (empty items dropped), otherwise the optical mount
// points of /proc/self/mountinfo (none when it cannot be read).
std::vector<std::string> opticalVolumes();

}  // namespace platform::volumes
