#include "trust/PatternMatch.h"

#include <boost/regex.hpp>

#include <stdexcept>

// Boost.Regex keeps its backtracking state on the heap and bounds its work: a long origin
// neither grows the stack nor runs without end (a match over the bounds throws and fails).
bool fullMatch(const std::string& pattern, const std::string& text) {
    try {
        return boost::regex_match(text, boost::regex(pattern, boost::regex::ECMAScript));
    } catch (const std::runtime_error&) {
        return false;
    }
}
