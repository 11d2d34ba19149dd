/*
 * Tests Whitelist::Check, which answers WhitelistAccessAll, WhitelistAccessTlsOnly or
 * WhitelistAccessNone for an origin and an API. It downloads the origin's signed document,
 * verifies it with the loaded public key and keeps it for its latency in seconds. The fixture
 * injects a clock it moves by hand and a download function that serves documents from a map and
 * counts downloads of the first path, so expiry and refetches can be counted exactly.
 * WhitelistPlaces blocks chosen downloads to test how many may run per host and in all. The last
 * test drives the process-wide instance against a real HTTP peer.
 */
#include "PeerProcess.h"
#include "TestSupport.h"
#include "trust/ExcludedOriginPatterns.h"
#include "trust/Whitelist.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

using namespace trusttest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string A = "https://a.test";
const std::string B = "http://b.test:8080";
// The fake download's error text for a missing path; Check's error messages quote it after the
// origin.
const std::string kNotFound = "Response returned with status code 404";

// A document admitting `patterns`, with an optional "wsapi" list; `latency` is JSON text.
std::string document(const std::vector<std::string>& patterns, const std::string& latency = "60",
                     const std::vector<std::string>& wsapi = {}) {
    // Builds a JSON array of strings, doubling each backslash so the parsed string equals the
    // pattern: the pattern a\.b is written as "a\\.b". Only backslashes are escaped.
    auto list = [](const std::vector<std::string>& items) {
        std::string text = "[";
        for (const auto& item : items) {
            // A comma goes before every item but the first; a size above 1 means something already
            // follows the opening bracket.
            text += text.size() > 1 ? ",\"" : "\"";
            for (char c : item)
                text += c == '\\' ? std::string("\\\\") : std::string(1, c);
            text += "\"";
        }
        return text + "]";
    };
    // Latency is pasted in as raw text, so a test can pass a fraction or a quoted string to build
    // an invalid document.
    std::string json = "{\"whitelist\":" + list(patterns) + ",\"latency\":" + latency;
    if (!wsapi.empty())
        json += ",\"wsapi\":" + list(wsapi);
    return json + "}";
}

// Escapes an origin into a pattern that matches just that origin.
std::string pattern(const std::string& origin) {
    std::string escaped;
    for (char c : origin) {
        if (c == '.' || c == '/')
            escaped += "\\";
        escaped += c;
    }
    return escaped;
}

class WhitelistTest : public ::testing::Test {
protected:
    // Each clock read moves time 1 microsecond forward, so no two reads are equal; advance() adds
    // whole seconds on top. Downloads go to serve(), and the built-in excluded patterns are handed
    // in.
    WhitelistTest()
        : whitelist([this] { return clock += std::chrono::microseconds(1); },
                    [this](const std::string& origin, const std::string& path) { return serve(origin, path); },
                    excludedOriginPatterns()) {}

    // Every fixture test starts with the public key that matches the private key signJws uses by
    // default.
    void SetUp() override { ASSERT_TRUE(whitelist.LoadPublicKey(testKey("public.pem"))); }

    // Serves a signed document for `origin` at `path`.
    void publish(const std::string& origin, const std::string& payload, const std::string& path = "/portmere.jws") {
        // Replaces any document already served for that origin and path.
        sites[origin][path] = signJws(payload);
    }
    void unpublish(const std::string& origin) { sites.erase(origin); }

    // An origin without a scheme separator gets no download at all, which Check reports as having
    // no request handler. A missing site or path gets a failed download carrying kNotFound.
    std::optional<Whitelist::Download> serve(const std::string& origin, const std::string& path) {
        if (origin.find("://") == std::string::npos)
            return std::nullopt;
        // Only the first path is counted, so a document found at the second path still counts one
        // download.
        if (path == "/portmere.jws")
            ++fetches[origin];
        const auto site = sites.find(origin);
        if (site == sites.end() || site->second.count(path) == 0)
            return Whitelist::Download{false, "", kNotFound};
        return Whitelist::Download{true, site->second[path], ""};
    }

    void advance(int seconds) { clock += std::chrono::seconds(seconds); }

    // Starts at the real time, then moves only by reads and advance().
    Whitelist::TimePoint clock = std::chrono::system_clock::now();
    std::map<std::string, std::map<std::string, std::string>> sites;
    std::map<std::string, int> fetches;  // downloads of the first path, by origin
    Whitelist whitelist;
};

// core.getPortmereVersion needs neither a key nor a download: All for a real origin, "null" and
// the empty text alike.
TEST_F(WhitelistTest, CoreApisAnswerTwoWithoutKeyOrFetch) {
    Whitelist keyless([] { return std::chrono::system_clock::now(); },
                      [this](const std::string& o, const std::string& p) { return serve(o, p); }, {});
    for (Whitelist* list : {&keyless, &whitelist})
        for (const std::string& origin : {A, std::string("null"), std::string()})
            EXPECT_EQ(list->Check(origin, "core.getPortmereVersion"), WhitelistAccessAll);
    EXPECT_TRUE(fetches.empty());

    // Without a key, any other API is refused before a download is tried.
    CaptureStderr();
    EXPECT_EQ(keyless.Check(A, "screader.list"), WhitelistAccessNone);
    EXPECT_EQ(GetCapturedStderr(), "No Whitelist public key available.\n");
    EXPECT_TRUE(fetches.empty());
}

TEST_F(WhitelistTest, LoadPublicKeyKeepsTheKeyItHadOnFailure) {
    publish(A, document({pattern(A)}));
    CaptureStderr();
    EXPECT_FALSE(whitelist.LoadPublicKey("not a key"));
    EXPECT_FALSE(whitelist.LoadPublicKey(testKey("public-pkcs1.pem")));
    // Both failures print the same message with no line end, so the two appear joined.
    EXPECT_EQ(GetCapturedStderr(), "Error loading Whitelist public keyError loading Whitelist public key");
    // A was never checked before, so this download is verified with the key from SetUp, which
    // survived both failures.
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessTlsOnly);
}

TEST_F(WhitelistTest, OwnDocumentAdmitsAndListsPlainApis) {
    // "[unclosed" does not compile; the other pattern matches any API that begins with screader
    // and a dot.
    publish(A, document({pattern(A)}, "60", {"screader\\..*", "[unclosed"}));
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessAll);
    EXPECT_EQ(whitelist.Check(A, "kvkey.sign"), WhitelistAccessTlsOnly);
    // A pattern that matches only part of the API, or does not compile, matches nothing.
    EXPECT_EQ(whitelist.Check(A, "xscreader.list"), WhitelistAccessTlsOnly);
    EXPECT_EQ(fetches[A], 1);  // the live document is not fetched again
}

TEST_F(WhitelistTest, RefusedByNoDocumentOrByItsOwn) {
    CaptureStderr();
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    // A failed download is logged with the origin and the download's error text.
    EXPECT_EQ(GetCapturedStderr(), "Error retrieving whitelist from  " + A + ": " + kNotFound + "\n");
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    EXPECT_EQ(fetches[A], 2);  // a failed fetch leaves nothing, so it is tried again

    // A document that admits others but not the fetching origin.
    publish(A, document({pattern(B)}, "60"));
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    // Unlike a failed download, a valid document that refuses its own origin is kept for its 60
    // seconds, so this repeat makes no download and the count stays at 3.
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    EXPECT_EQ(fetches[A], 3);
    // 61 seconds passes the latency of 60, so the next check downloads again and the count becomes
    // 4.
    advance(61);
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    EXPECT_EQ(fetches[A], 4);
}

TEST_F(WhitelistTest, OriginAdmittedByAnotherOriginsDocumentFetchesItsOwnList) {
    publish(B, document({pattern(A), pattern(B)}, "600"));
    // B's document admits both origins for 600 seconds; its API list is empty, so screader.list
    // gets TLS-only.
    ASSERT_EQ(whitelist.Check(B, "screader.list"), WhitelistAccessTlsOnly);
    // A has no document: admitted for TLS after its failed fetch.
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessTlsOnly);
    EXPECT_EQ(fetches[A], 1);
    // A's own document, with a list, gives access on both servers.
    publish(A, document({}, "60", {"screader\\.list"}));
    // A's own document admits no origin, but B's live document still admits A, and A's API list
    // now applies. The earlier failed fetch was not kept, so this is A's second download.
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessAll);
    EXPECT_EQ(whitelist.Check(A, "kvkey.sign"), WhitelistAccessTlsOnly);
    EXPECT_EQ(fetches[A], 2);
}

TEST_F(WhitelistTest, ZeroLatencyAdmitsNothingAndIsFetchedAgain) {
    publish(A, document({pattern(A)}, "0"));
    // With latency 0 the document does not admit even its own listed origin.
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone);
    // Nothing is kept, so each of the two checks downloads.
    EXPECT_EQ(fetches[A], 2);
}

TEST_F(WhitelistTest, DocumentsThatAreNotValid) {
    const struct {
        const char* name;
        std::string jws;
        std::string message;
    } cases[] = {
        {"fractional latency", signJws(document({pattern(A)}, "60.5")), "Whitelist: Invalid JSON data.\n"},
        {"latency as text", signJws(document({pattern(A)}, "\"60\"")), "Whitelist: Invalid JSON data.\n"},
        {"whitelist not an array", signJws(R"({"whitelist":"x","latency":60})"), "Whitelist: Invalid JSON data.\n"},
        {"no latency", signJws(R"({"whitelist":[]})"), ""},
        {"not an object", signJws("[1,2]"), ""},
        {"not JSON", signJws("whitelist"), ""},
        {"other key", signJws(document({pattern(A)}), "RS256", "other-private.pem"), ""},
        {"unsigned", signJws(document({pattern(A)}), "none"), ""},
    };
    // Each case replaces A's document before its check. The first three are JSON objects with
    // wrong field types and are reported as invalid. The rest are refused with nothing printed: a
    // missing latency, non-object payloads and bad signatures.
    for (const auto& c : cases) {
        sites[A]["/portmere.jws"] = c.jws;
        CaptureStderr();
        EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessNone) << c.name;
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.name;
    }
}

TEST_F(WhitelistTest, BuiltInExclusionsAreNeverAdmitted) {
    // The dereference below relies on this exact text being one of the three built-in patterns.
    ASSERT_EQ(excludedOriginPatterns().size(), 3u);
    const std::string excludedOrigin = "https://www.example.invalid";
    const std::string excluded = *excludedOriginPatterns().find("https:\\/\\/www\\.example\\.invalid");
    // A's document lists the excluded pattern beside its own; A is still admitted, but the
    // excluded origin is not, because that exact pattern text is skipped.
    publish(A, document({pattern(A), excluded}));
    EXPECT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessTlsOnly);
    CaptureStderr();
    EXPECT_EQ(whitelist.Check(excludedOrigin, "screader.list"), WhitelistAccessNone);
    // Discards whatever the check of the excluded origin logged.
    GetCapturedStderr();
    // Only the exact text is skipped; another pattern may still admit the origin.
    publish(B, document({pattern(B), "https:\\/\\/.*\\.example\\.invalid"}));
    ASSERT_EQ(whitelist.Check(B, "screader.list"), WhitelistAccessTlsOnly);
    CaptureStderr();
    // The broader pattern in B's live document admits the excluded origin, so it gets TLS-only
    // after its own failed download.
    EXPECT_EQ(whitelist.Check(excludedOrigin, "screader.list"), WhitelistAccessTlsOnly);
    GetCapturedStderr();
}

TEST_F(WhitelistTest, ExpiredDocumentDropsItsListOnAnyOriginsRefresh) {
    // The refresh walk runs in key order up to the checked origin's own live entry.
    const std::string early = "https://a.test", late = "https://b.test";
    publish(late, document({pattern(early), pattern(late)}, "600", {"late\\.api"}));
    publish(early, document({}, "10", {"early\\.api"}));
    ASSERT_EQ(whitelist.Check(late, "late.api"), WhitelistAccessAll);
    ASSERT_EQ(whitelist.Check(early, "early.api"), WhitelistAccessAll);
    // 20 seconds passes early's latency of 10 but not late's 600; early's document is also
    // withdrawn, so its refetch will fail.
    advance(20);
    unpublish(early);
    // The later origin's walk drops the expired entry with its list, and keeps its own.
    EXPECT_EQ(whitelist.Check(late, "other.api"), WhitelistAccessTlsOnly);
    EXPECT_EQ(whitelist.Check(late, "late.api"), WhitelistAccessAll);
    // early is still admitted by late's document, but its API list went with the dropped entry.
    // Its refetch fails, making 2 downloads in all.
    EXPECT_EQ(whitelist.Check(early, "early.api"), WhitelistAccessTlsOnly);
    EXPECT_EQ(fetches[early], 2);
}

TEST_F(WhitelistTest, NewDocumentAfterExpiryReplacesTheList) {
    publish(A, document({pattern(A)}, "10", {"one\\.api"}));
    ASSERT_EQ(whitelist.Check(A, "one.api"), WhitelistAccessAll);
    // The latency of 10 has run out, so the next check downloads the new document.
    advance(20);
    publish(A, document({pattern(A)}, "10", {"two\\.api"}));
    EXPECT_EQ(whitelist.Check(A, "two.api"), WhitelistAccessAll);
    // The old list is replaced, not merged.
    EXPECT_EQ(whitelist.Check(A, "one.api"), WhitelistAccessTlsOnly);
}

TEST_F(WhitelistTest, SecondPathServesTheDocument) {
    // Served only at the second path; the first path answers with kNotFound.
    publish(A, document({pattern(A)}, "60", {"x\\.api"}), "/tessaly/vendor/portmere.jws");
    EXPECT_EQ(whitelist.Check(A, "x.api"), WhitelistAccessAll);
}

TEST_F(WhitelistTest, OriginsWithoutAClient) {
    CaptureStderr();
    // serve() gives no download for "null", which has no scheme separator.
    EXPECT_EQ(whitelist.Check("null", "screader.list"), WhitelistAccessNone);
    EXPECT_EQ(GetCapturedStderr(), "Could not create request handler for null.\n");
}

TEST_F(WhitelistTest, OverlongOriginsAndApisAreRefusedUnmatched) {
    const std::string longest = "https://" + std::string(Whitelist::maxOriginLength - 8, 'a');
    // The second pattern admits any https origin made of a and b letters. As a whole-text match,
    // "(x|y)*" accepts only texts made of x and y.
    publish(A, document({pattern(A), "https:\\/\\/(a|b)*"}, "60", {"(x|y)*"}));
    ASSERT_EQ(whitelist.Check(A, "screader.list"), WhitelistAccessTlsOnly);
    EXPECT_EQ(whitelist.Check(A, std::string(Whitelist::maxApiLength, 'x')), WhitelistAccessAll);
    // One character over the limit is refused outright, though the pattern would match it.
    EXPECT_EQ(whitelist.Check(A, std::string(Whitelist::maxApiLength + 1, 'x')), WhitelistAccessNone);
    // Admitted by A's pattern after its own download fails.
    EXPECT_EQ(whitelist.Check(longest, "screader.list"), WhitelistAccessTlsOnly);
    EXPECT_EQ(whitelist.Check(longest + "a", "screader.list"), WhitelistAccessNone);
    // count() rather than operator[], so the check itself adds no entry; zero means no download
    // was tried.
    EXPECT_EQ(fetches.count(longest + "a"), 0u);
}

// A download that hangs holds no check of another origin, and its origin's checks share it.
TEST_F(WhitelistTest, HangingDownloadDelaysOnlyItsOwnOriginAndIsShared) {
    const std::string H = "https://hanging.test";
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::vector<int> answers;
    // Downloads of H block on the gate until open is set; other origins are served at once.
    Whitelist gated([] { return std::chrono::system_clock::now(); },
                    [&](const std::string& origin, const std::string& path) {
                        if (origin == H) {
                            std::unique_lock<std::mutex> lock(gate);
                            opened.wait(lock, [&] { return open; });
                        }
                        return serve(origin, path);
                    },
                    {});
    ASSERT_TRUE(gated.LoadPublicKey(testKey("public.pem")));
    publish(A, document({pattern(A)}));
    publish(H, document({pattern(H)}, "60", {"screader\\..*"}));
    // Stores each delayed answer under the gate and wakes the waiter below.
    const auto record = [&](int access) {
        std::lock_guard<std::mutex> lock(gate);
        answers.push_back(access);
        opened.notify_all();
    };

    // With a callback, a check whose answer needs the pending download returns nullopt, and the
    // answer comes later through the callback.
    EXPECT_EQ(gated.Check(H, "screader.list", record), std::nullopt);
    EXPECT_EQ(gated.Check(H, "kvkey.sign", record), std::nullopt);
    // The core API is answered at once, even while H's download hangs.
    EXPECT_EQ(gated.Check(H, "core.getPortmereVersion", record), WhitelistAccessAll);
    EXPECT_EQ(gated.Check(A, "screader.list"), WhitelistAccessTlsOnly);  // its own download, meanwhile
    // An answer available at once is returned directly and the callback is not called, which is
    // why only two answers arrive later.
    EXPECT_EQ(gated.Check(A, "kvkey.sign", record), WhitelistAccessTlsOnly);
    // Zero, because the gated lambda blocks before it reaches serve(), which does the counting.
    EXPECT_EQ(fetches[H], 0);

    std::unique_lock<std::mutex> lock(gate);
    open = true;
    opened.notify_all();
    // wait_for releases the gate while it waits, so the download and record can take it.
    ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() == 2; }));
    // Answers come in check order: All from H's API list, then TLS-only for kvkey.sign.
    EXPECT_EQ(answers, (std::vector<int>{WhitelistAccessAll, WhitelistAccessTlsOnly}));
    // One download served both pending checks.
    EXPECT_EQ(fetches[H], 1);
    // The gate must be free before the next check, since both the download function and the
    // callback lock it.
    lock.unlock();
    EXPECT_EQ(gated.Check(H, "kvkey.sign", record), WhitelistAccessTlsOnly);
}

// Downloads of the held origins hang until released; the others are served at once.
class WhitelistPlaces : public WhitelistTest {
protected:
    // How long a download waits for a free place before it fails; passed to gated as its fourth
    // argument.
    static constexpr auto placeWait = std::chrono::seconds(1);

    // Blocks each origin whose text holds the lowercase "held" until it is released or openAll is
    // set. It records each first-path download in started before blocking.
    std::optional<Whitelist::Download> gatedServe(const std::string& origin, const std::string& path) {
        std::unique_lock<std::mutex> lock(gate);
        if (origin.find("held") != std::string::npos) {
            if (path == "/portmere.jws")
                started.push_back(origin);
            // Wakes waitFor() callers so they see the new entry in started.
            changed.notify_all();
            changed.wait(lock, [&] { return openAll || released.count(origin) != 0; });
        }
        return serve(origin, path);
    }
    // Gives a callback that stores the origin's delayed answer and wakes waiters.
    Whitelist::Decided record(const std::string& origin) {
        return [this, origin](int access) {
            std::lock_guard<std::mutex> lock(gate);
            answers[origin] = access;
            changed.notify_all();
        };
    }
    void release(const std::string& origin) {
        std::lock_guard<std::mutex> lock(gate);
        released.insert(origin);
        changed.notify_all();
    }
    // Waits until the condition holds, with the gate locked.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(gate);
        // Returns the condition's last value, which is false when 5 seconds pass first.
        return changed.wait_for(lock, std::chrono::seconds(5), condition);
    }
    std::vector<std::string> startedSoFar() {
        std::lock_guard<std::mutex> lock(gate);
        return started;
    }

    std::mutex gate;
    std::condition_variable changed;
    std::vector<std::string> started;  // held origins, in the order their downloads began
    std::set<std::string> released;
    // Set at teardown to release every held download at once.
    bool openAll = false;
    std::map<std::string, int> answers;
    // Shares the fixture's serve(), so publish() and fetches apply here as well.
    Whitelist gated{[] { return std::chrono::system_clock::now(); },
                    [this](const std::string& origin, const std::string& path) { return gatedServe(origin, path); },
                    {}, placeWait};
    // Releases every download before the whitelist waits for them, also after a failure.
    struct OpenAtEnd {
        WhitelistPlaces& test;
        // openAtEnd is declared after gated, and members are destroyed in reverse order, so this
        // runs before gated's destructor.
        ~OpenAtEnd() {
            std::lock_guard<std::mutex> lock(test.gate);
            test.openAll = true;
            test.changed.notify_all();
        }
    } openAtEnd{*this};

    void SetUp() override {
        WhitelistTest::SetUp();
        // The base SetUp loads the key into the fixture's whitelist; gated needs its own.
        ASSERT_TRUE(gated.LoadPublicKey(testKey("public.pem")));
    }
};

TEST_F(WhitelistPlaces, OneHostHoldsFourDownloadsItsOtherOriginsWaitABoundedTime) {
    // Five origins on one host, differing only by port.
    const auto held = [](int port) { return "https://held.test:" + std::to_string(port); };
    const std::string sameHost = "http://HELD.test";  // another scheme, port and spelling
    publish(A, document({pattern(A)}));
    CaptureStderr();
    for (int port = 1; port <= 5; ++port)
        EXPECT_EQ(gated.Check(held(port), "screader.list", record(held(port))), std::nullopt);
    EXPECT_EQ(gated.Check(sameHost, "screader.list", record(sameHost)), std::nullopt);
    // Only four downloads start. held(5) and sameHost wait, because their host already holds its
    // places; sameHost counts as that host despite its scheme, port and capitals.
    ASSERT_TRUE(waitFor([&] { return started.size() == 4; }));

    // Another host is fetched meanwhile; the one host's fifth origin takes the first freed place.
    EXPECT_EQ(gated.Check(A, "screader.list"), WhitelistAccessTlsOnly);
    // Still four: A is not a held origin, and no waiting one has started.
    EXPECT_EQ(startedSoFar().size(), 4u);
    release(held(1));
    // The freed place goes to held(5), which asked before sameHost.
    ASSERT_TRUE(waitFor([&] { return started.size() == 5; }));
    EXPECT_EQ(startedSoFar().back(), held(5));

    // The last one gets no place within its wait: its fetch fails, as a failed download does.
    const auto waited = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return answers.count(sameHost) != 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - waited, placeWait + std::chrono::milliseconds(500));
    // A download that gets no place in time is answered as a failed download.
    EXPECT_EQ(answers[sameHost], WhitelistAccessNone);
    for (int port = 2; port <= 5; ++port)
        release(held(port));
    ASSERT_TRUE(waitFor([&] { return answers.size() == 6; }));
    // Six answers but only five started downloads: sameHost never got a place.
    EXPECT_EQ(startedSoFar().size(), 5u);
    // The failure is logged like any failed download, with "Too many downloads at once" as the
    // error.
    EXPECT_NE(GetCapturedStderr().find("Error retrieving whitelist from  " + sameHost +
                                       ": Too many downloads at once\n"),
              std::string::npos);
}

TEST_F(WhitelistPlaces, AllPlacesTakenMakesAnyOriginWaitForOne) {
    std::vector<std::string> held;
    // Fills every place, each host taking its full per-host share.
    for (std::size_t host = 0; host < Whitelist::maxDownloads / Whitelist::maxDownloadsPerHost; ++host)
        for (std::size_t port = 1; port <= Whitelist::maxDownloadsPerHost; ++port)
            held.push_back("https://held-" + std::to_string(host) + ".test:" + std::to_string(port));
    for (const std::string& origin : held)
        EXPECT_EQ(gated.Check(origin, "screader.list", record(origin)), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return started.size() == Whitelist::maxDownloads; }));

    publish(A, document({pattern(A)}, "60", {"screader\\..*"}));
    // A's host is free, but no place is left, so the check is pending and nothing is downloaded
    // yet.
    EXPECT_EQ(gated.Check(A, "screader.list", record(A)), std::nullopt);
    EXPECT_EQ(fetches[A], 0);
    // Freeing one held download gives A a place, and A's list then grants All.
    release(held.front());
    ASSERT_TRUE(waitFor([&] { return answers.count(A) != 0; }));
    EXPECT_EQ(answers[A], WhitelistAccessAll);
    EXPECT_EQ(fetches[A], 1);
}

// The process-wide whitelist over real HTTP: the first path is missing, the second serves.
TEST(WhitelistInstanceTest, FetchesFromTheOriginsServer) {
    // The peer serves this directory; only tessaly/vendor/portmere.jws exists in it, so the first
    // path fails over HTTP too.
    TempDir site;
    std::filesystem::create_directories(site.file("tessaly/vendor"));
    PeerProcess peer({"serve", site.path()});
    const std::string origin = peer.origin();
    writeFile(site.file("tessaly/vendor/portmere.jws"), signJws(document({pattern(origin)}, "60", {"plain\\.api"})));

    Whitelist& whitelist = Whitelist::Instance();
    // Instance() returns the same object on each call.
    EXPECT_EQ(&whitelist, &Whitelist::Instance());
    ASSERT_TRUE(whitelist.LoadPublicKey(testKey("public.pem")));
    EXPECT_EQ(whitelist.Check(origin, "plain.api"), WhitelistAccessAll);
    EXPECT_EQ(whitelist.Check(origin, "tls.api"), WhitelistAccessTlsOnly);

    CaptureStderr();
    // The temporary peer is killed when this statement ends, so only its port remains and the
    // check below is expected to fail to connect.
    const std::string other = "http://127.0.0.1:" + std::to_string(PeerProcess({"serve", site.path()}).port());
    EXPECT_EQ(whitelist.Check(other, "tls.api"), WhitelistAccessNone);
    // rfind at position 0 tests that the log starts with this prefix; the rest of the connect
    // error is not checked.
    EXPECT_EQ(GetCapturedStderr().rfind("Error retrieving whitelist from  " + other + ": Connect failed: ", 0), 0u);
}

}  // namespace
