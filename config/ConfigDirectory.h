#pragma once

#include <string>

// Name of the configuration file and of its pending replacement.
extern const char* const configFileName;     // "keyvale-portmere.cfg"
extern const char* const configNewFileName;  // "keyvale-portmere.cfg.new"

// True when the working directory contains the value of PROGRAMFILES
// (a substring search, letter case counting).
bool isRunningFromProgramFiles();

// ALLUSERSPROFILE followed by "/Tessaly/Portmere/"; empty when it is not set.
std::string sharedDataDirectory();

// Folder of the configuration and port files, with a trailing "/", or empty
// for the working directory (not installed, or ALLUSERSPROFILE not set).
std::string configDirectory();
