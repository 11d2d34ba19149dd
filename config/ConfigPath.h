#pragma once

#include <string>

bool endsWith(const std::string& s, const std::string& suffix);

// Joins `dir` (made weakly canonical) and `name` and reports on standard error
// ("Path Validation is failed:") when the folder is empty or the result names
// neither configuration file. The joined path is returned in every case.
// Throws boost::filesystem::filesystem_error when a leading folder's status
// cannot be read.
std::string validateConfigPath(const std::string& dir, const std::string& name);

// The same check on a full path; returns its weakly canonical form.
std::string validateConfigPath(const std::string& path);
