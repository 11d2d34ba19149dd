#pragma once

#include "config/ConfigRecord.h"

#include <string>

// Loads configDirectory() + "keyvale-portmere.cfg" into `record`. On failure
// the process ends with exit code 1 when `exitOnError`, otherwise false is
// returned and `record` is left as it was.
bool loadConfigFile(ConfigRecord& record, bool exitOnError);

// The same for the configuration file at `path`.
bool loadConfigFileAt(const std::string& path, ConfigRecord& record, bool exitOnError);

// loadConfigFile(record, true).
void loadConfigOrExit(ConfigRecord& record);

// loadConfigFile(record, false).
bool loadConfig(ConfigRecord& record);
