#pragma once

#include <string>

// True when the ECMAScript regular expression `pattern` matches the whole of `text`.
// A pattern that does not compile, or whose matching fails, matches nothing.
bool fullMatch(const std::string& pattern, const std::string& text);
