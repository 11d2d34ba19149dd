#pragma once

#include <set>
#include <string>

// Origin patterns that no whitelist document can admit; fixed when the program is built.
const std::set<std::string>& excludedOriginPatterns();
