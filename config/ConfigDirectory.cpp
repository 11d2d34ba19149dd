#include "config/ConfigDirectory.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

const char* const configFileName = "keyvale-portmere.cfg";
const char* const configNewFileName = "keyvale-portmere.cfg.new";

namespace {

const char* const sharedDataSuffix = "/Tessaly/Portmere/";

bool currentDirectory(std::string& out)
{
    std::vector<char> buffer(4096);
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
    const char* programFiles = std::getenv("PROGRAMFILES");
    if (programFiles == nullptr)
        return false;
    std::string cwd;
    if (!currentDirectory(cwd))
        return false;
    return cwd.find(programFiles) != std::string::npos;
}

std::string sharedDataDirectory()
{
    const char* allUsers = std::getenv("ALLUSERSPROFILE");
    if (allUsers == nullptr)
        return std::string();
    return std::string(allUsers) + sharedDataSuffix;
}

std::string configDirectory()
{
    if (!isRunningFromProgramFiles())
        return std::string();
    return sharedDataDirectory();
}
