/*
 * Splits fed bytes, in any chunking, into lines that keep their endings, so joining the lines
 * rebuilds the text and a cleared line drops out of it.
 */
#include "hostsetup/HostsLines.h"

#include <cstring>

void HostsLines::feed(const char* bytes, std::size_t count) {
    const char* end = bytes + count;
    while (bytes != end) {
        const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
        if (!newline) {
            text.back().append(bytes, end);
            return;
        }
        text.back().append(bytes, newline + 1);
        // A fresh empty line after each newline gives the next chunk a back() to extend; feeding
        // "a\nb" yields "a\n" and "b".
        text.emplace_back();
        bytes = newline + 1;
    }
}

void HostsLines::removeLinesContaining(const std::string& name) {
    for (std::string& line : text) {
        if (line.find(name) != std::string::npos) line.clear();
    }
    while (!text.empty() && (text.back().empty() || text.back() == "\r\n")) text.pop_back();
}
