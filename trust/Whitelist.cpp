/*
 * Decides which origins may call which APIs from signed JSON documents that are fetched from the
 * origins and that expire. Check answers under one mutex from the live patterns; when an origin's
 * document is needed, its check joins that origin's single entry in downloads. WaitForDocument
 * then starts a FetchAndAnswer worker if the origin's host has a free place, or queues the origin
 * for WatchQueue, which fails it after placeWait. A download thread fetches and verifies without
 * the lock, parses and resumes the waiting checks under it, calls their Decided callbacks after
 * releasing it, then reuses its place for the next queued origin. Worker threads are joined when a
 * newer one starts, or by the destructor.
 */
#include "trust/Whitelist.h"

#include "core/json/Json.h"
#include "platform/console/ConsoleMessage.h"
#include "trust/ExcludedOriginPatterns.h"
#include "trust/HttpGetClient.h"
#include "trust/OriginParts.h"
#include "trust/PatternMatch.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

namespace {

// ok comes from run(); body and errors are kept even when it is false.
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
    // Elements of other types are skipped without a message.
    for (const json::Value& element : array.ToArray())
        if (element.GetType() == json::StringVal)
            strings.push_back(element.ToString());
    return strings;
}

}  // namespace

Whitelist& Whitelist::Instance() {
    // Built on the first call, with the default wait of five seconds for a place.
    static Whitelist instance(std::chrono::system_clock::now, httpDownload, excludedOriginPatterns());
    return instance;
}

Whitelist::Whitelist(Clock clock, Downloader downloader, std::set<std::string> excludedPatterns,
                     std::chrono::milliseconds placeWait)
    : now(std::move(clock)),
      download(std::move(downloader)),
      excludedPatterns(std::move(excludedPatterns)),
      placeWait(placeWait) {}

Whitelist::~Whitelist() {
    std::list<Worker> ending;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits until every download thread and the queue watcher has marked itself ended; the
        // list is then moved out so the joins run without the lock.
        downloadEnded.wait(lock, [this] {
            return std::all_of(workers.begin(), workers.end(), [](const Worker& worker) { return worker.ended; });
        });
        ending.swap(workers);
    }
    for (Worker& worker : ending)
        worker.thread.join();
}

bool Whitelist::LoadPublicKey(const std::string& pem) {
    std::shared_ptr<JwsVerifier> loaded;
    try {
        // Built before the lock is taken; a throw keeps the old verifier. Downloads in flight keep
        // the key they captured.
        loaded = makeJwsVerifier(pem);
    } catch (const std::exception&) {
        platform::console::writeError("Error loading Whitelist public key");
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    verifier = std::move(loaded);
    return true;
}

int Whitelist::Check(const std::string& origin, const std::string& api) {
    // The promise is shared because Decided is copied into a Waiter and may run on a download
    // thread; when an answer comes at once it is never set and is simply dropped.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> later = result->get_future();
    if (const std::optional<int> access = Check(origin, api, [result](int decided) { result->set_value(decided); }))
        return *access;
    return later.get();
}

std::optional<int> Whitelist::Check(const std::string& origin, const std::string& api, Decided decided) {
    std::lock_guard<std::mutex> lock(mutex);
    // Any API whose name begins with "core." is granted before the key, the lengths or any
    // document are looked at.
    if (api.compare(0, 5, "core.") == 0)
        return WhitelistAccessAll;
    if (!verifier) {
        platform::console::writeError("No Whitelist public key available.\n");
        return WhitelistAccessNone;
    }
    if (origin.size() > maxOriginLength || api.size() > maxApiLength)
        return WhitelistAccessNone;
    // An origin that no live pattern admits is refused if its own document is still live, and
    // fetched otherwise.
    if (!IsOriginAllowed(origin)) {
        if (!NeedsFetch(origin))
            return WhitelistAccessNone;
        return WaitForDocument(origin, Waiter{api, Stage::OriginFetched, std::move(decided)});
    }
    return CheckApi(origin, api, decided);
}

// The check of an admitted origin: its own list, fetched when it has no live document.
std::optional<int> Whitelist::CheckApi(const std::string& origin, const std::string& api, Decided& decided) {
    // Listed APIs get full access; an unlisted API with a live document gets TLS-only access.
    if (!IsApiUnlisted(origin, api))
        return WhitelistAccessAll;
    if (!NeedsFetch(origin))
        return WhitelistAccessTlsOnly;
    return WaitForDocument(origin, Waiter{api, Stage::ApiFetched, std::move(decided)});
}

// Goes on with a check once its origin's fetch has ended; `parsed` tells whether it gave a document.
std::optional<int> Whitelist::Resume(const std::string& origin, Waiter& waiter, bool parsed) {
    if (waiter.stage == Stage::OriginFetched) {
        // A failed fetch, or a document that still does not admit the origin, refuses it. CheckApi
        // can start another fetch if the new document has already expired, for example with a
        // latency of 0; the waiter then moves to that download and nothing is returned.
        if (!parsed || !IsOriginAllowed(origin))
            return WhitelistAccessNone;
        return CheckApi(origin, waiter.api, waiter.decided);
    }
    // The origin was admitted before its own fetch failed, so the answer stays TLS-only.
    if (!parsed)
        return WhitelistAccessTlsOnly;
    return IsApiUnlisted(origin, waiter.api) ? WhitelistAccessTlsOnly : WhitelistAccessAll;
}

// Joins the download of the origin's document in flight or waiting, or starts it on a thread
// of its own when a place is free; otherwise the origin waits for one.
std::optional<int> Whitelist::WaitForDocument(const std::string& origin, Waiter waiter) {
    const auto known = downloads.find(origin);
    if (known != downloads.end()) {
        // One download per origin: later checks only add their waiter.
        known->second.waiters.push_back(std::move(waiter));
        return std::nullopt;
    }
    const std::string host = originHostKey(origin);
    Pending& pending = downloads[origin];
    pending.host = host;
    pending.waiters.push_back(std::move(waiter));
    // The entry is new, so its waiter is the only one; resuming it with parsed false gives None or
    // TLS-only.
    const auto failAtOnce = [&](const std::system_error& error) {
        Waiter failed = std::move(pending.waiters.back());
        downloads.erase(origin);
        platform::console::error("Error retrieving whitelist from  ", origin, ": ", error.what(), '\n');
        return Resume(origin, failed, false);
    };
    if (!places.hasPlace(host)) {
        // One watcher serves the whole queue; it clears queueWatched under the lock when the queue
        // empties, and the next queued origin starts another.
        if (!queueWatched) {
            try {
                StartWorker([this] { WatchQueue(); });
            } catch (const std::system_error& error) {
                return failAtOnce(error);
            }
            queueWatched = true;
        }
        // Every entry waits the same placeWait, so the queue stays ordered by deadline and the
        // watcher only needs to look at the front.
        queue.push_back(Queued{origin, std::chrono::steady_clock::now() + placeWait});
        queueChanged.notify_all();
        return std::nullopt;
    }
    try {
        // The verifier is captured now, so a later LoadPublicKey does not change the key of this
        // fetch.
        StartWorker([this, origin, key = verifier] { FetchAndAnswer(origin, key); });
    } catch (const std::system_error& error) {
        return failAtOnce(error);
    }
    // The place is taken only once the thread has started, so a failed start holds none.
    places.take(host);
    return std::nullopt;
}

void Whitelist::StartWorker(std::function<void()> body) {
    for (auto worker = workers.begin(); worker != workers.end();)
        if (worker->ended) {
            worker->thread.join();  // past its last step: returns at once
            worker = workers.erase(worker);
        } else {
            ++worker;
        }
    // A std::list keeps the reference captured by the thread valid while other entries are erased.
    // The caller holds mutex, so the thread cannot set ended before worker.thread has been
    // assigned.
    Worker& worker = workers.emplace_back();
    try {
        worker.thread = std::thread([this, &worker, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(mutex);
            worker.ended = true;
            downloadEnded.notify_all();
        });
    } catch (...) {
        // Removes the entry with no thread so that nothing tries to join it.
        workers.pop_back();
        throw;
    }
}

void Whitelist::FetchAndAnswer(std::string origin, std::shared_ptr<JwsVerifier> key) {
    for (;;) {
        const std::string payload = Fetch(origin, key);
        std::vector<std::pair<Decided, int>> answers;
        std::optional<std::string> next;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const bool parsed = Parse(origin, payload);
            // The entry is moved out and erased before the waiters resume, so a fetch that Resume
            // starts again for this origin gets a fresh entry.
            Pending pending = std::move(downloads[origin]);
            downloads.erase(origin);
            places.leave(pending.host);
            for (Waiter& waiter : pending.waiters)
                if (const std::optional<int> access = Resume(origin, waiter, parsed))
                    answers.emplace_back(std::move(waiter.decided), *access);
            // The freed place goes straight to a queued origin on this same thread, and the key is
            // refreshed to the current verifier.
            next = NextQueued();
            if (next) {
                key = verifier;
                queueChanged.notify_all();
            }
        }
        // Callbacks run without the lock, so one may call Check again; mutex is not recursive.
        for (auto& [decided, access] : answers)
            decided(access);
        if (!next)
            break;
        origin = std::move(*next);
    }
}

void Whitelist::WatchQueue() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!queue.empty()) {
        const Queued first = queue.front();
        if (std::chrono::steady_clock::now() < first.until) {
            // The loop starts over after waking, because NextQueued may have removed the front
            // meanwhile.
            queueChanged.wait_until(lock, first.until);
            continue;
        }
        queue.pop_front();
        const std::vector<std::pair<Decided, int>> answers = FailPending(first.origin, "Too many downloads at once");
        lock.unlock();
        for (auto& [decided, access] : answers)
            decided(access);
        lock.lock();
    }
    queueWatched = false;
}

std::vector<std::pair<Whitelist::Decided, int>> Whitelist::FailPending(const std::string& origin,
                                                                       const std::string& reason) {
    platform::console::error("Error retrieving whitelist from  ", origin, ": ", reason, '\n');
    Pending pending = std::move(downloads[origin]);
    downloads.erase(origin);
    std::vector<std::pair<Decided, int>> answers;
    for (Waiter& waiter : pending.waiters)
        if (const std::optional<int> access = Resume(origin, waiter, false))
            answers.emplace_back(std::move(waiter.decided), *access);
    return answers;
}

std::optional<std::string> Whitelist::NextQueued() {
    for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
        // Every queued origin has an entry in downloads. An origin whose host is full is skipped,
        // so a later origin of another host can go first.
        const std::string& host = downloads.at(entry->origin).host;
        if (!places.hasPlace(host))
            continue;
        places.take(host);
        std::string origin = std::move(entry->origin);
        queue.erase(entry);
        return origin;
    }
    return std::nullopt;
}

bool Whitelist::IsOriginAllowed(const std::string& origin) {
    const TimePoint current = now();
    for (auto entry = allowedPatterns.begin(); entry != allowedPatterns.end();) {
        // The comparison is strict: an entry is still live exactly at its expiry. Scanning stops
        // at the first match, so expired entries after it remain until a later scan.
        if (current > entry->second.expiry) {
            entry = allowedPatterns.erase(entry);
            continue;
        }
        if (entry->second.pattern.matches(origin))
            return true;
        ++entry;
    }
    return false;
}

bool Whitelist::IsApiUnlisted(const std::string& origin, const std::string& api) {
    const auto list = wsapiPatterns.find(origin);
    if (list == wsapiPatterns.end())
        return true;
    for (const WhitelistPattern& pattern : list->second)
        if (pattern.matches(api))
            return false;
    return true;
}

bool Whitelist::NeedsFetch(const std::string& origin) {
    const TimePoint current = now();
    for (auto entry = fetchedOrigins.begin(); entry != fetchedOrigins.end();) {
        if (current > entry->second) {
            // The API list expires with its document, because Parse stores a list only for an
            // origin that has none.
            wsapiPatterns.erase(entry->first);
            entry = fetchedOrigins.erase(entry);
            continue;
        }
        if (entry->first == origin)
            return false;
        ++entry;
    }
    return true;
}

bool Whitelist::Parse(const std::string& origin, const std::string& payload) {
    const json::Value document = json::Deserialize(payload);
    // A missing key fails without a message; a key of the wrong type is logged.
    if (document.GetType() != json::ObjectVal || !document.HasKey("whitelist") || !document.HasKey("latency"))
        return false;
    const json::Value& patterns = document["whitelist"];
    const json::Value& latency = document["latency"];
    if (patterns.GetType() != json::ArrayVal || latency.GetType() != json::IntVal) {
        platform::console::writeError("Whitelist: Invalid JSON data.\n");
        return false;
    }
    // With a latency of 300, each pattern of the document, and the document itself, expires 300
    // seconds after this parse. A known pattern only has its expiry renewed and is not compiled
    // again.
    const TimePoint expiry = now() + std::chrono::seconds(latency.ToInt());
    for (const std::string& pattern : stringElements(patterns)) {
        if (excludedPatterns.count(pattern) != 0)
            continue;
        const auto known = allowedPatterns.find(pattern);
        if (known != allowedPatterns.end())
            known->second.expiry = expiry;
        else
            allowedPatterns.emplace(pattern, AllowedPattern{expiry, WhitelistPattern(pattern)});
    }
    // Recorded even when the array has no usable pattern, so the origin is not fetched again until
    // this expiry.
    fetchedOrigins[origin] = expiry;
    if (document.HasKey("wsapi") && document["wsapi"].GetType() == json::ArrayVal &&
        wsapiPatterns.count(origin) == 0) {
        std::vector<WhitelistPattern> apis;
        for (const std::string& pattern : stringElements(document["wsapi"]))
            apis.emplace_back(pattern);
        // An empty list is not stored, so every API of the origin stays unlisted.
        if (!apis.empty())
            wsapiPatterns.emplace(origin, std::move(apis));
    }
    return true;
}

std::string Whitelist::Fetch(const std::string& origin, const std::shared_ptr<JwsVerifier>& key) {
    const std::optional<Download> first = download(origin, "/portmere.jws");
    // The second path is tried only when a client for the first path was made but did not return a
    // complete 200 response.
    if (!first) {
        platform::console::error("Could not create request handler for ", origin, ".\n");
        return "";
    }
    if (first->ok)
        return Verify(key, first->body);
    const std::optional<Download> second = download(origin, "/tessaly/vendor/portmere.jws");
    if (!second || !second->ok) {
        platform::console::error("Error retrieving whitelist from  ", origin, ": ", second ? second->errors : "",
                                 '\n');
        return "";
    }
    return Verify(key, second->body);
}

std::string Whitelist::Verify(const std::shared_ptr<JwsVerifier>& key, const std::string& jws) {
    // A separate mutex keeps checks from waiting while a verification runs, and allows only one
    // verification at a time, whatever the key.
    std::lock_guard<std::mutex> lock(verifyMutex);
    return key->verify(jws);
}
