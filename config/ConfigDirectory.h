#pragma once

#include <string>

// Name of the configuration file and of its pending replacement.
extern const char* const configFileName;     // "keyvale-portmere.cfg"
extern const char* const configNewFileName;  // "keyvale-portmere.cfg.new"

// True when the working directory contains the system's program folder
// (PROGRAMFILES, else the install prefix): a substring search, letter case
// counting.
bool isRunningFromProgramFiles();

// The per-machine data folder (ALLUSERSPROFILE, else the local state folder's
// "lib") followed by "/Tessaly/Portmere/".
std::string sharedDataDirectory();

// Folder of the configuration and port files: sharedDataDirectory() when
// installed, else empty for the working directory.
std::string configDirectory();
