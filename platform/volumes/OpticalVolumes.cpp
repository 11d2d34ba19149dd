#include "OpticalVolumes.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::volumes {

namespace {

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The kernel writes blank, tab, newline and backslash of a path as \ooo.
std::string unescapeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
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

}  // namespace

std::vector<std::string> opticalMountPoints(const std::string& mountInfo) {
    std::vector<std::string> mountPoints;
    std::istringstream in(mountInfo);
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        const std::vector<std::string> fields = splitFields(line);
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (fields.size() < 5 || separator + 1 >= fields.size())
            continue;
        const std::string& type = fields[separator + 1];
        if (type == "iso9660" || type == "udf")
            mountPoints.push_back(unescapeMountPath(fields[4]));
    }
    return mountPoints;
}

std::vector<std::string> opticalVolumes() {
    if (const char* list = std::getenv("KV_KEY_VOLUMES")) {
        std::vector<std::string> folders;
        std::istringstream in(list);
        for (std::string folder; std::getline(in, folder, ':');)
            if (!folder.empty())
                folders.push_back(folder);
        return folders;
    }
    std::ifstream file("/proc/self/mountinfo");
    if (!file)
        return {};
    return opticalMountPoints(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

}  // namespace platform::volumes
