#include "trust/Whitelist.h"

#include "core/json/Json.h"
#include "trust/ExcludedOriginPatterns.h"
#include "trust/HttpGetClient.h"
#include "trust/PatternMatch.h"

#include <iostream>

namespace {

std::optional<Whitelist::Download> httpDownload(const std::string& origin, const std::string& path) {
    auto client = HttpGetClient::create(origin, path);
    if (!client)
        return std::nullopt;
    const bool ok = client->run();
    return Whitelist::Download{ok, client->body(), client->errors()};
}

// The string elements of a JSON array, in order.
std::vector<std::string> stringElements(const json::Value& array) {
    std::vector<std::string> strings;
    for (const json::Value& element : array.ToArray())
        if (element.GetType() == json::StringVal)
            strings.push_back(element.ToString());
    return strings;
}

}  // namespace

Whitelist& Whitelist::Instance() {
    static Whitelist instance(std::chrono::system_clock::now, httpDownload, excludedOriginPatterns());
    return instance;
}

Whitelist::Whitelist(Clock clock, Downloader downloader, std::set<std::string> excludedPatterns)
    : now(std::move(clock)), download(std::move(downloader)), excludedPatterns(std::move(excludedPatterns)) {}

bool Whitelist::LoadPublicKey(const std::string& pem) {
    std::unique_ptr<JwsVerifier> loaded;
    try {
        loaded = makeJwsVerifier(pem);
    } catch (const std::exception&) {
        std::cerr << "Error loading Whitelist public key" << std::flush;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    verifier = std::move(loaded);
    return true;
}

int Whitelist::Check(const std::string& origin, const std::string& api) {
    std::lock_guard<std::mutex> lock(mutex);
    if (api.compare(0, 5, "core.") == 0)
        return WhitelistAccessAll;
    if (!verifier) {
        std::cerr << "No Whitelist public key available." << std::endl;
        return WhitelistAccessNone;
    }
    if (origin.size() > maxOriginLength || api.size() > maxApiLength)
        return WhitelistAccessNone;
    if (!IsOriginAllowed(origin) && (!Refresh(origin) || !IsOriginAllowed(origin)))
        return WhitelistAccessNone;
    if (!IsApiUnlisted(origin, api))
        return WhitelistAccessAll;
    if (!Refresh(origin))
        return WhitelistAccessTlsOnly;
    return IsApiUnlisted(origin, api) ? WhitelistAccessTlsOnly : WhitelistAccessAll;
}

bool Whitelist::IsOriginAllowed(const std::string& origin) {
    const TimePoint current = now();
    for (auto entry = allowedPatterns.begin(); entry != allowedPatterns.end();) {
        if (current > entry->second) {
            entry = allowedPatterns.erase(entry);
            continue;
        }
        if (fullMatch(entry->first, origin))
            return true;
        ++entry;
    }
    return false;
}

bool Whitelist::IsApiUnlisted(const std::string& origin, const std::string& api) {
    const auto list = wsapiPatterns.find(origin);
    if (list == wsapiPatterns.end())
        return true;
    for (const std::string& pattern : list->second)
        if (fullMatch(pattern, api))
            return false;
    return true;
}

bool Whitelist::Refresh(const std::string& origin) {
    const TimePoint current = now();
    for (auto entry = fetchedOrigins.begin(); entry != fetchedOrigins.end();) {
        if (current > entry->second) {
            wsapiPatterns.erase(entry->first);
            entry = fetchedOrigins.erase(entry);
            continue;
        }
        if (entry->first == origin)
            return false;
        ++entry;
    }
    return Parse(origin, Fetch(origin));
}

bool Whitelist::Parse(const std::string& origin, const std::string& payload) {
    const json::Value document = json::Deserialize(payload);
    if (document.GetType() != json::ObjectVal || !document.HasKey("whitelist") || !document.HasKey("latency"))
        return false;
    const json::Value& patterns = document["whitelist"];
    const json::Value& latency = document["latency"];
    if (patterns.GetType() != json::ArrayVal || latency.GetType() != json::IntVal) {
        std::cerr << "Whitelist: Invalid JSON data." << std::endl;
        return false;
    }
    const TimePoint expiry = now() + std::chrono::seconds(latency.ToInt());
    for (const std::string& pattern : stringElements(patterns))
        if (excludedPatterns.count(pattern) == 0)
            allowedPatterns[pattern] = expiry;
    fetchedOrigins[origin] = expiry;
    if (document.HasKey("wsapi") && document["wsapi"].GetType() == json::ArrayVal) {
        std::vector<std::string> apis = stringElements(document["wsapi"]);
        if (!apis.empty())
            wsapiPatterns.emplace(origin, std::move(apis));
    }
    return true;
}

std::string Whitelist::Fetch(const std::string& origin) {
    const std::optional<Download> first = download(origin, "/portmere.jws");
    if (!first) {
        std::cerr << "Could not create request handler for " << origin << "." << std::endl;
        return "";
    }
    if (first->ok)
        return verifier->verify(first->body);
    const std::optional<Download> second = download(origin, "/tessaly/vendor/portmere.jws");
    if (!second || !second->ok) {
        std::cerr << "Error retrieving whitelist from  " << origin << ": " << (second ? second->errors : "")
                  << std::endl;
        return "";
    }
    return verifier->verify(second->body);
}
