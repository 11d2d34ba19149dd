#pragma once

#include <cstddef>
#include <string>

// Largest configuration file that is read.
constexpr std::size_t maxConfigFileSize = 1024 * 1024;

// Reads the file at `path` (checked with validateConfigPath) whole and appends
// its text up to the first NUL byte to `out`. On failure prints its message on
// standard output, leaves `out` as it was and returns false.
bool readConfigFile(const char* path, std::string& out);
