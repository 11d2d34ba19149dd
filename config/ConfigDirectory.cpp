/*
 * Decides where configuration files live. When the working directory contains the platform's
 * program folder, they live in the machine-wide data folder plus a fixed suffix. Otherwise the
 * prefix is empty, so file names resolve against the working directory.
 */
#include "config/ConfigDirectory.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "platform/folders/SystemFolders.h"

const char* const configFileName = "keyvale-portmere.cfg";
const char* const configNewFileName = "keyvale-portmere.cfg.new";

namespace {

const char* const sharedDataSuffix = "/Tessaly/Portmere/";

bool currentDirectory(std::string& out)
{
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE when the buffer is too short; the size doubles from 4096 until the
    // path fits, and any other error gives false.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
    out = buffer.data();
    return true;
}

}  // namespace

bool isRunningFromProgramFiles()
{
    std::string cwd;
    // A working directory that cannot be read counts as not installed.
    if (!currentDirectory(cwd))
        return false;
    return cwd.find(platform::programFolder()) != std::string::npos;
}

std::string sharedDataDirectory()
{
    return platform::machineDataFolder() + sharedDataSuffix;
}

std::string configDirectory()
{
    if (!isRunningFromProgramFiles())
        return std::string();
    return sharedDataDirectory();
}
