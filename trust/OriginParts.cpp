/*
 * Splits a web origin at its colons into scheme, host and resolver service, and gives host names a
 * case-insensitive key; an origin that cannot be split is keyed by its whole text.
 */
#include "trust/OriginParts.h"

#include <algorithm>
#include <vector>

std::optional<OriginParts> splitOrigin(const std::string& origin) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = origin.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(origin.substr(start, colon - start));
    parts.push_back(origin.substr(start));
    if (parts.size() < 2 || parts[1].size() <= 2 || parts[1].compare(0, 2, "//") != 0)
        return std::nullopt;
    return OriginParts{parts[0], parts[1].substr(2), parts.size() == 3 ? parts[2] : parts[0]};
}

std::string hostKey(const std::string& host) {
    std::string key = host;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return key;
}

std::string originHostKey(const std::string& origin) {
    const std::optional<OriginParts> parts = splitOrigin(origin);
    return hostKey(parts ? parts->host : origin);
}
