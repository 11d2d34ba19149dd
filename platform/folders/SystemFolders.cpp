/*
 * Takes each folder from an environment variable when it is set, even to an empty value, else from
 * build-time install paths.
 */
#include "platform/folders/SystemFolders.h"

#include <cstdlib>

#include "InstallFolders.h"

namespace platform {

std::string programFolder()
{
    const char* programFiles = std::getenv("PROGRAMFILES");
    return programFiles ? programFiles : installPrefix;
}

std::string machineDataFolder()
{
    const char* allUsers = std::getenv("ALLUSERSPROFILE");
    return allUsers ? std::string(allUsers) : std::string(installLocalStateDirectory) + "/lib";
}

}  // namespace platform
