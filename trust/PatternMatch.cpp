#include "trust/PatternMatch.h"

#include <regex>

bool fullMatch(const std::string& pattern, const std::string& text) {
    try {
        return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        return false;
    }
}
