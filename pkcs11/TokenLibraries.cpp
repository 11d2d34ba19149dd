/*
 * Lists the PKCS#11 library at a fixed relative path on each optical volume, keeping only regular
 * files whose link-resolved path stays under that volume's resolved root.
 */
#include "TokenLibraries.h"

#include "platform/volumes/OpticalVolumes.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Both paths resolved: true when path names something below folder.
bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    // E.g. a library under the root gives its first folder name; a link resolved elsewhere gives
    // "..", the root itself ".", another root an empty path.
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::vector<std::string> findTokenLibraries() {
    std::vector<std::string> paths;
    for (const std::string& volume : platform::volumes::opticalVolumes()) {
        std::error_code error;
        const fs::path root = fs::canonical(volume, error);
        if (error)
            continue;
        const fs::path library = fs::canonical(root / tokenLibraryRelativePath, error);
        if (error || !fs::is_regular_file(library, error) || !isInside(library, root))
            continue;
        paths.push_back(library.string());
    }
    return paths;
}
