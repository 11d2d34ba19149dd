#pragma once

#include <string>
#include <vector>

namespace platform::volumes {

// One line of a mountinfo text.
struct MountEntry {
    std::string device;  // "major:minor" of the mounted device
    std::string mountPoint;
    std::string type;  // file system type
};

// The mounts of a mountinfo text, in line order. Octal escapes of the mount point (\040 for a
// blank) are decoded; lines without the fields up to the file system type, or whose device is
// not two decimal numbers, are skipped.
std::vector<MountEntry> parseMountInfo(const std::string& mountInfo);

// True when the block device "major:minor" is a CD-ROM drive in the sysfs tree at sysRoot: its
// SCSI device reports peripheral type 5. Loop devices and partitions have no such device.
bool isCdromDevice(const std::string& sysRoot, const std::string& device);

// Mount points of the iso9660 and udf file systems on CD-ROM drives, in mount order: the mount
// table is read from mountInfoPath (none when it cannot be read), the devices checked in sysRoot.
std::vector<std::string> cdromMountPoints(const std::string& mountInfoPath, const std::string& sysRoot);

// The folders that stand for the machine's CD-ROM volumes: the colon-separated list of
// KV_KEY_VOLUMES when that variable is set (empty items dropped), otherwise the CD-ROM mount
// points of /proc/self/mountinfo and /sys.
std::vector<std::string> opticalVolumes();

}  // namespace platform::volumes
