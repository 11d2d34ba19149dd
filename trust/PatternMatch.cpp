#include "trust/PatternMatch.h"

#include <stdexcept>

// Boost.Regex keeps its backtracking state on the heap and bounds its work: a long origin
// neither grows the stack nor runs without end (a match over the bounds throws and fails). As in
// ECMAScript, "^" and "$" hold only at the ends and "." matches no line end (LF, CR, and here form
// feed too).
Pattern::Pattern(const std::string& pattern) {
    try {
        compiled.emplace(pattern, boost::regex::ECMAScript | boost::regex::no_mod_m);
    } catch (const std::runtime_error&) {
    }
}

bool Pattern::fullMatch(const std::string& text) const {
    if (!compiled)
        return false;
    try {
        return boost::regex_match(text, *compiled, boost::match_not_dot_newline);
    } catch (const std::runtime_error&) {
        return false;
    }
}
