#pragma once

#include "utils/pattern/Pattern.h"

#include <optional>
#include <string>

// A pattern of a whitelist document, compiled once. A text that is not a regular expression
// gives a pattern that matches nothing, as does a match that fails.
class WhitelistPattern {
public:
    explicit WhitelistPattern(const std::string& text);

    // True when the pattern matches the whole text.
    bool matches(const std::string& text) const;

private:
    std::optional<Pattern> pattern;
};
