#pragma once

#include <optional>
#include <string>

// Scheme, host and resolver service of a web origin such as "https://host:8443".
struct OriginParts {
    std::string scheme;
    std::string host;
    std::string service;  // the port, or the scheme name when the origin names none
};

// Splits at every ':'. Empty when there is no host after "//".
std::optional<OriginParts> splitOrigin(const std::string& origin);

// The host name as one key for every spelling of it (host names ignore case).
std::string hostKey(const std::string& host);
// The key of an origin's host, whatever its scheme and port; the whole text when it has none.
std::string originHostKey(const std::string& origin);
