#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace websocket {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct CaseInsensitiveEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i])) return false;
        return true;
    }
};

struct CaseInsensitiveHash {
    std::size_t operator()(const std::string& key) const {
        std::size_t h = 14695981039346656037ull;  // FNV-1a over the lower-cased characters
        for (char c : key) {
            h ^= static_cast<unsigned char>(asciiLower(c));
            h *= 1099511628211ull;
        }
        return h;
    }
};

// Header name to value; names compare without regard to ASCII case and may repeat.
using HeaderMap = std::unordered_multimap<std::string, std::string, CaseInsensitiveHash, CaseInsensitiveEqual>;

}  // namespace websocket
