#pragma once

#include "trust/JwsVerifier.h"
#include "trust/WhitelistAccess.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Which origins may call which APIs, from signed documents fetched from the origins themselves.
class Whitelist {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;
    // The outcome of one GET of a document.
    struct Download {
        bool ok;             // a 200 response read to its end
        std::string body;
        std::string errors;  // the client's error text
    };
    // GET of `path` from `origin`; empty when no client can be made for the origin.
    using Downloader = std::function<std::optional<Download>(const std::string& origin, const std::string& path)>;

    // Origins and API names longer than these are refused without matching.
    static constexpr std::size_t maxOriginLength = 1024;
    static constexpr std::size_t maxApiLength = 256;

    // The process-wide whitelist: system clock, HTTP(S) downloads, the built-in exclusions.
    static Whitelist& Instance();

    Whitelist(Clock clock, Downloader downloader, std::set<std::string> excludedPatterns);
    Whitelist(const Whitelist&) = delete;
    Whitelist& operator=(const Whitelist&) = delete;

    // Takes the RSA key (PEM) that signs the documents; false, keeping the old one, when it has none.
    bool LoadPublicKey(const std::string& pem);

    // A WhitelistAccess value for a request of `api` from a page of `origin`.
    int Check(const std::string& origin, const std::string& api);

private:
    bool IsOriginAllowed(const std::string& origin);
    bool IsApiUnlisted(const std::string& origin, const std::string& api);
    bool Refresh(const std::string& origin);
    bool Parse(const std::string& origin, const std::string& payload);
    std::string Fetch(const std::string& origin);

    Clock now;
    Downloader download;
    const std::set<std::string> excludedPatterns;

    std::map<std::string, TimePoint> fetchedOrigins;
    std::map<std::string, TimePoint> allowedPatterns;
    std::map<std::string, std::vector<std::string>> wsapiPatterns;
    std::mutex mutex;
    std::unique_ptr<JwsVerifier> verifier;
};
