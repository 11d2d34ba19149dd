#pragma once

#include <boost/regex.hpp>

#include <string>

// A regular expression in the ECMAScript grammar that must match the whole of a text. It runs on
// Boost.Regex, which keeps its backtracking state on the heap and bounds its work, so a long
// text neither grows the stack nor runs without end. As in ECMAScript, "^" and "$" hold only at
// the ends and "." matches no line end (LF, CR, and here form feed too).
class Pattern {
public:
    // Throws boost::regex_error when the text is not a regular expression.
    explicit Pattern(const std::string& text);

    // True when the pattern matches the whole text; a match that exceeds the bounds fails.
    bool matches(const std::string& text, boost::smatch& match) const;
    bool matches(const std::string& text) const;

private:
    boost::regex regex;
};
