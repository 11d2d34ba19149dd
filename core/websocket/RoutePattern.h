#pragma once

#include <boost/regex.hpp>

#include <string>

namespace websocket {

// A path pattern (ECMAScript regular expression) that orders by its source text. Matching runs
// on Boost.Regex, which keeps its backtracking state on the heap and bounds its work, so a long
// path neither grows the stack nor runs without end. As in ECMAScript, "^" and "$" hold only at
// the ends and "." matches no line end (LF, CR, and here form feed too).
class RoutePattern {
public:
    RoutePattern(std::string text)  // NOLINT: implicit, routes["^/x$"]
        : text_(std::move(text)), regex_(text_, boost::regex::ECMAScript | boost::regex::no_mod_m) {}
    RoutePattern(const char* text) : RoutePattern(std::string(text)) {}  // NOLINT

    const std::string& text() const { return text_; }

    // True when the pattern matches the whole path; a match that exceeds the bounds fails.
    bool matches(const std::string& path, boost::smatch& match) const {
        try {
            return boost::regex_match(path, match, regex_, boost::match_not_dot_newline);
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    bool operator<(const RoutePattern& other) const { return text_ < other.text_; }

private:
    std::string text_;
    boost::regex regex_;
};

}  // namespace websocket
