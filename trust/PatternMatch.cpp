#include "trust/PatternMatch.h"

#include "utils/pattern/Pattern.h"

bool fullMatch(const std::string& pattern, const std::string& text) {
    try {
        return Pattern(pattern).matches(text);
    } catch (const boost::regex_error&) {
        return false;
    }
}
