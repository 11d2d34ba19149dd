#pragma once

#include <boost/regex.hpp>

#include <optional>
#include <string>

// An ECMAScript regular expression, compiled once and matched against whole texts.
class Pattern {
public:
    explicit Pattern(const std::string& pattern);

    // True when the pattern matches the whole of `text`. A pattern that did not compile, or whose
    // matching fails, matches nothing.
    bool fullMatch(const std::string& text) const;

private:
    std::optional<boost::regex> compiled;
};
