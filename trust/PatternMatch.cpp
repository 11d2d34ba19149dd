/*
 * Compiles a whitelist pattern once; a boost::regex_error while compiling leaves it empty, so
 * matches() answers false.
 */
#include "trust/PatternMatch.h"

WhitelistPattern::WhitelistPattern(const std::string& text) {
    try {
        pattern.emplace(text);
    } catch (const boost::regex_error&) {
    }
}

bool WhitelistPattern::matches(const std::string& text) const { return pattern && pattern->matches(text); }
