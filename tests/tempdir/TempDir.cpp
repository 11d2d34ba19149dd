/*
 * Creates a uniquely named folder under the system temporary folder and sets it to mode 0755. It
 * deletes the folder and everything in it on destruction without throwing, and writes whole files
 * into it, throwing when a write fails.
 */
#include "TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    ::chmod(pattern.c_str(), 0755);
    // The canonical form resolves any symbolic links in the temporary folder path, so later path
    // comparisons see the real path.
    dirPath = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dirPath, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file(name));
}

}  // namespace testing_support
