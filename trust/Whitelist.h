#pragma once

#include "trust/HostPlaces.h"
#include "trust/JwsVerifier.h"
#include "trust/PatternMatch.h"
#include "trust/WhitelistAccess.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Which origins may call which APIs, from signed documents fetched from the origins themselves.
// A check never waits for a download under the lock: an origin whose document must be fetched
// is answered once its one download in flight has ended, on that download's thread, or once its
// wait for a place to download ended without one.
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
    // Receives the WhitelistAccess value of a check that waited for a download.
    using Decided = std::function<void(int access)>;

    // Origins and API names longer than these are refused without matching.
    static constexpr std::size_t maxOriginLength = 1024;
    static constexpr std::size_t maxApiLength = 256;
    // Documents of different origins fetched at once, and of the origins of one host among them.
    // An origin beyond them waits for a place up to the wait given, then fails its fetch.
    static constexpr std::size_t maxDownloads = 32;
    static constexpr std::size_t maxDownloadsPerHost = 4;

    // The process-wide whitelist: system clock, HTTP(S) downloads, the built-in exclusions.
    static Whitelist& Instance();

    Whitelist(Clock clock, Downloader downloader, std::set<std::string> excludedPatterns,
              std::chrono::milliseconds placeWait = std::chrono::seconds(5));
    // Waits for the downloads in flight and the origins that wait for a place.
    ~Whitelist();
    Whitelist(const Whitelist&) = delete;
    Whitelist& operator=(const Whitelist&) = delete;

    // Takes the RSA key (PEM) that signs the documents; false, keeping the old one, when it has none.
    bool LoadPublicKey(const std::string& pem);

    // A WhitelistAccess value for a request of `api` from a page of `origin`, when it can be
    // given from what is known. Otherwise nothing: the origin's document is being fetched, and
    // `decided` gets the value on the download's thread once that fetch has ended.
    std::optional<int> Check(const std::string& origin, const std::string& api, Decided decided);
    // The same, waiting for the value.
    int Check(const std::string& origin, const std::string& api);

private:
    // Where a check that waits for its origin's document goes on.
    enum class Stage {
        OriginFetched,  // the origin was matched by no live pattern
        ApiFetched,     // the origin is admitted; its own list is fetched for the API
    };
    struct Waiter {
        std::string api;
        Stage stage;
        Decided decided;
    };
    // An origin whose document is being fetched, or waits for a place to be.
    struct Pending {
        std::string host;
        std::vector<Waiter> waiters;
    };
    struct Queued {
        std::string origin;
        std::chrono::steady_clock::time_point until;
    };

    // The steps of Check with mutex held; nothing when the check now waits for a download.
    std::optional<int> CheckApi(const std::string& origin, const std::string& api, Decided& decided);
    std::optional<int> Resume(const std::string& origin, Waiter& waiter, bool parsed);
    std::optional<int> WaitForDocument(const std::string& origin, Waiter waiter);
    bool IsOriginAllowed(const std::string& origin);
    bool IsApiUnlisted(const std::string& origin, const std::string& api);
    // Drops expired documents; true when `origin` has no live document of its own.
    bool NeedsFetch(const std::string& origin);
    bool Parse(const std::string& origin, const std::string& payload);
    // Fetches and verifies without the lock; the verified payload, empty on failure.
    std::string Fetch(const std::string& origin, const std::shared_ptr<JwsVerifier>& key);
    std::string Verify(const std::shared_ptr<JwsVerifier>& key, const std::string& jws);
    // A download thread: fetches, answers the origin's checks, then goes on with the origins
    // that its place frees for.
    void FetchAndAnswer(std::string origin, std::shared_ptr<JwsVerifier> key);
    // Runs body on a worker thread of its own; mutex is held. Throws std::system_error.
    void StartWorker(std::function<void()> body);
    // Ends the waits for a place that reach their bound.
    void WatchQueue();
    // The first waiting origin that may take a free place, with its place taken; empty if none.
    std::optional<std::string> NextQueued();
    // Answers the checks of an origin whose fetch failed before it began.
    std::vector<std::pair<Decided, int>> FailPending(const std::string& origin, const std::string& reason);

    Clock now;
    Downloader download;
    const std::set<std::string> excludedPatterns;

    std::map<std::string, TimePoint> fetchedOrigins;
    // Patterns are compiled when their document is parsed and kept as long as their entry.
    struct AllowedPattern {
        TimePoint expiry;
        WhitelistPattern pattern;
    };
    std::map<std::string, AllowedPattern> allowedPatterns;
    std::map<std::string, std::vector<WhitelistPattern>> wsapiPatterns;
    const std::chrono::milliseconds placeWait;
    // Origins whose document is being fetched or waits for a place, with the checks that wait for it.
    std::map<std::string, Pending> downloads;
    HostPlaces places{maxDownloads, maxDownloadsPerHost};  // of the downloads in flight
    std::deque<Queued> queue;  // origins waiting for a place, oldest first
    bool queueWatched = false;
    std::condition_variable queueChanged;
    // The download threads and the queue's watcher. One that has ended is joined when the next
    // starts, and all of them by the destructor, so that none outlives the whitelist.
    struct Worker {
        std::thread thread;
        bool ended = false;
    };
    std::list<Worker> workers;
    std::condition_variable downloadEnded;
    // Guards the maps, never held across a download or a verification.
    std::mutex mutex;
    std::shared_ptr<JwsVerifier> verifier;
    std::mutex verifyMutex;  // one verification at a time
};
