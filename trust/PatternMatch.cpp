#include "trust/PatternMatch.h"

#include <boost/regex.hpp>

#include <stdexcept>

// Boost.Regex keeps its backtracking state on the heap and bounds its work: a long origin
// neither grows the stack nor runs without end (a match over the bounds throws and fails). As in
// ECMAScript, "^" and "$" hold only at the ends and "." matches no line end (LF, CR, and here form
// feed too).
bool fullMatch(const std::string& pattern, const std::string& text) {
    try {
        return boost::regex_match(text, boost::regex(pattern, boost::regex::ECMAScript | boost::regex::no_mod_m),
                                  boost::match_not_dot_newline);
    } catch (const std::runtime_error&) {
        return false;
    }
}
