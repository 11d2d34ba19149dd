#pragma once

#include <regex>
#include <string>

namespace websocket {

// A path pattern (ECMAScript regular expression) that orders by its source text.
class RoutePattern {
public:
    RoutePattern(std::string text) : text_(std::move(text)), regex_(text_) {}  // NOLINT: implicit, routes["^/x$"]
    RoutePattern(const char* text) : RoutePattern(std::string(text)) {}         // NOLINT

    const std::string& text() const { return text_; }
    const std::regex& regex() const { return regex_; }

    bool operator<(const RoutePattern& other) const { return text_ < other.text_; }

private:
    std::string text_;
    std::regex regex_;
};

}  // namespace websocket
