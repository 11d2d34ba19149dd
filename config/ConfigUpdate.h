#pragma once

#include <mutex>
#include <string>

#include "core/json/Value.h"

// Held by every write of the pending configuration and every swap, process-wide.
std::mutex& configSwapMutex();

// Version number at the start of the first line of dir + "keyvale-portmere.cfg"; 99999 when
// the file or its first line cannot be read. Throws std::invalid_argument or
// std::out_of_range when that line does not begin with a number.
int readConfigVersion(const std::string& dir);
int getConfigVersion();

// Renames the complete new file over the configuration file; true when it is in place.
// On failure the pending file is removed and the configuration file stays as it was.
bool replaceConfigFile(const std::string& configPath, const std::string& newPath);

// Swaps in dir + "keyvale-portmere.cfg.new" when one is pending and it holds a valid
// configuration; a pending file that is not valid is removed. The caller holds
// configSwapMutex. True when the new configuration is in place.
bool swapPendingConfig(const std::string& dir);

// Writes a valid configuration text newer than the current one as the pending file and swaps
// it in: {"updateDone": true} when it is in place, {"updateNeeded": false, "currentVersion": n}
// when it is not newer, {} when it is not valid or the swap failed, and an integration error
// when the pending file cannot be created.
json::Object updateConfigFile(const std::string& text);
