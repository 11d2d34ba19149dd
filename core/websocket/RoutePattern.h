#pragma once

#include "utils/pattern/Pattern.h"

#include <string>

namespace websocket {

// A path pattern (ECMAScript regular expression, matched against the whole path) that orders by
// its source text.
class RoutePattern {
public:
    RoutePattern(std::string text) : text_(std::move(text)), pattern_(text_) {}  // NOLINT: implicit, routes["^/x$"]
    RoutePattern(const char* text) : RoutePattern(std::string(text)) {}          // NOLINT

    const std::string& text() const { return text_; }

    bool matches(const std::string& path, boost::smatch& match) const { return pattern_.matches(path, match); }

    bool operator<(const RoutePattern& other) const { return text_ < other.text_; }

private:
    std::string text_;
    Pattern pattern_;
};

}  // namespace websocket
