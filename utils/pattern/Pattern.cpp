#include "utils/pattern/Pattern.h"

#include <mutex>
#include <stdexcept>

namespace {

// Boost.Regex hands the matcher's memory blocks from one match to the next through a cache in
// its compiled library, whose atomic hand-over the thread sanitizer cannot see. Matches take
// turns under this lock, which makes the hand-over visible; it costs little, as a route is
// matched once per connection and the whitelist matches under a lock of its own.
std::mutex matching;

}  // namespace

Pattern::Pattern(const std::string& text) : regex(text, boost::regex::ECMAScript | boost::regex::no_mod_m) {}

bool Pattern::matches(const std::string& text, boost::smatch& match) const {
    std::lock_guard<std::mutex> lock(matching);
    try {
        return boost::regex_match(text, match, regex, boost::match_not_dot_newline);
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool Pattern::matches(const std::string& text) const {
    boost::smatch match;
    return matches(text, match);
}
