#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A hosts file's text as a list of lines. Each line keeps its own "\n" (and any "\r" before it);
// the text after the last "\n" is a final line, which may be empty.
class HostsLines {
public:
    // Adds a chunk of the file's text; a line may span chunks.
    void feed(const char* bytes, std::size_t count);

    // Empties every line that contains name (case-sensitive), then drops trailing lines that are
    // empty or exactly "\r\n".
    void removeLinesContaining(const std::string& name);

    const std::vector<std::string>& lines() const { return text; }

private:
    std::vector<std::string> text{std::string()};
};
