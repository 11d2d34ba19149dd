#pragma once

#include <cstdint>
#include <string>

// Finding, starting and ending the system's programs by their image name. Only processes of the
// caller's own (real) user are counted or ended.
namespace procutil {

inline constexpr const char* bridgeImageName = "keyvale-portmere";
inline constexpr const char* monitorImageName = "keyvale-portmere-monitor";

// Number of running processes whose executable is named exactly imageName (case-sensitive);
// 0 when the processes cannot be listed.
std::int32_t isProcessRunning(const std::string& imageName);

// isProcessRunning(bridgeImageName).
std::int32_t isBridgeRunning();

// isProcessRunning(monitorImageName).
std::int32_t isMonitorRunning();

// Makes the calling program's folder the current directory (for the rest of its life) and
// starts the bridge from there with the command line "true"; prints what it did on stdout.
void spawnBridge();

// Ends the first process named imageName that can be signalled, with SIGKILL; no more than one.
void killProcess(const std::string& imageName);

}  // namespace procutil
