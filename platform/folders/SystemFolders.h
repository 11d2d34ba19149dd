#pragma once

#include <string>

namespace platform {

// The system's program folder: the value of PROGRAMFILES when it is set, else the build's
// install prefix.
std::string programFolder();

// The per-machine data folder: the value of ALLUSERSPROFILE when it is set, else the build's
// local state folder followed by "/lib".
std::string machineDataFolder();

}  // namespace platform
