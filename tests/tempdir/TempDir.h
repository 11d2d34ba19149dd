#pragma once

#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder, mode 0755 so programs the tests run under
// other users can read it, named by its canonical path; removed with its contents when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dirPath; }
    std::string file(const std::string& name) const { return dirPath + "/" + name; }
    // Writes the file of that name in the folder; throws when it cannot.
    void write(const std::string& name, const std::string& content) const;

private:
    std::string dirPath;
};

}  // namespace testing_support
