#pragma once

#include <string>

// Runs a shell command and returns its standard output and standard error.
std::string runCommand(const std::string& command);
