/*
 * Finds the folders that stand for optical media, either from an explicit list in the environment
 * or by reading the mount table, keeping the CD file system types and confirming each device
 * through sysfs. parseMountInfo turns mountinfo text into entries, isCdromDevice reads the
 * device's SCSI type file, and cdromMountPoints chains the two. Both paths are parameters, so
 * roots other than /proc and /sys can be given.
 */
#include "OpticalVolumes.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::volumes {

namespace {

// SCSI peripheral device type of a CD or DVD drive.
constexpr const char* cdromScsiType = "5";

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

bool isDecimal(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool isDeviceNumber(const std::string& field) {
    const std::size_t colon = field.find(':');
    return colon != std::string::npos && isDecimal(field.substr(0, colon)) && isDecimal(field.substr(colon + 1));
}

// The kernel writes blank, tab, newline and backslash of a path as \ooo.
std::string unescapeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by exactly three octal digits is decoded; any other backslash
        // is copied as is. Example: "/media/my\040disc" becomes "/media/my disc".
        if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1]) && isOctalDigit(field[i + 2]) && isOctalDigit(field[i + 3])) {
            path += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::string readText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const std::string& mountInfo) {
    std::vector<MountEntry> mounts;
    std::istringstream in(mountInfo);
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        const std::vector<std::string> fields = splitFields(line);
        // Optional fields start at index 6, so the search for the lone "-" begins there and the
        // type is the field after it. Example: "36 35 11:0 / /media/cd ro,relatime - iso9660
        // /dev/sr0 ro" gives separator 6 and type "iso9660".
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        // A line with no "-" leaves separator at fields.size(), so this bound drops it along with
        // short lines.
        if (fields.size() < 5 || separator + 1 >= fields.size() || !isDeviceNumber(fields[2]))
            continue;
        mounts.push_back({fields[2], unescapeMountPath(fields[4]), fields[separator + 1]});
    }
    return mounts;
}

bool isCdromDevice(const std::string& sysRoot, const std::string& device) {
    if (!isDeviceNumber(device))
        return false;
    // A SCSI block device (disk or drive) links its SCSI device here; a partition, a loop device
    // or any other virtual block device has none.
    std::istringstream type(readText(sysRoot + "/dev/block/" + device + "/device/type"));
    std::string value;
    // An unreadable type file gives empty text, so the extraction fails and the device counts as
    // not a CD-ROM.
    return type >> value && value == cdromScsiType;
}

std::vector<std::string> cdromMountPoints(const std::string& mountInfoPath, const std::string& sysRoot) {
    std::vector<std::string> mountPoints;
    for (const MountEntry& mount : parseMountInfo(readText(mountInfoPath)))
        if ((mount.type == "iso9660" || mount.type == "udf") && isCdromDevice(sysRoot, mount.device))
            mountPoints.push_back(mount.mountPoint);
    return mountPoints;
}

std::vector<std::string> opticalVolumes() {
    // A set variable wins even when empty, giving no folders rather than a mount scan.
    if (const char* list = std::getenv("KV_KEY_VOLUMES")) {
        std::vector<std::string> folders;
        std::istringstream in(list);
        for (std::string folder; std::getline(in, folder, ':');)
            if (!folder.empty())
                folders.push_back(folder);
        return folders;
    }
    return cdromMountPoints("/proc/self/mountinfo", "/sys");
}

}  // namespace platform::volumes
