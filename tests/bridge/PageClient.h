#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "TextClient.h"
#include "core/json/Value.h"

// A page on the bridge's plain port. It numbers its requests ("r1", "r2", ...) and waits for a
// response by its id; the events and the other responses met on the way are kept, to be asked
// for later in any order. send() and next() speak raw text, past the numbering and what is kept.
class PageClient {
public:
    // Connects and reads the greeting; responseTimeout is how long response() waits unless told.
    PageClient(int port, const std::string& origin,
               std::chrono::milliseconds responseTimeout = std::chrono::seconds(15));

    // The bridge's first message; empty when none came in time.
    const std::string& greeting() const { return hello; }
    // Sends a request of the API with data (a JSON object) and returns its id.
    std::string request(const std::string& api, const std::string& data = "{}");
    // The data of the response to id, kept or the first to arrive in time; without one, a test
    // failure and an empty object.
    json::Value response(const std::string& id) { return response(id, responseTimeout); }
    json::Value response(const std::string& id, std::chrono::milliseconds timeout);
    json::Value call(const std::string& api, const std::string& data = "{}") { return response(request(api, data)); }
    // The next event, kept or the first to arrive in time; null when none does.
    json::Value nextEvent(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void send(const std::string& text) { client.send(text); }
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return client.next(timeout);
    }

private:
    // Reads one message into those kept; false when none arrives before the deadline.
    bool receive(std::chrono::steady_clock::time_point deadline);

    TextClient client;
    std::chrono::milliseconds responseTimeout;
    std::string hello;
    int requests = 0;
    std::map<std::string, std::string> apis;  // of the requests sent, by id
    std::map<std::string, json::Value> responses;
    std::deque<json::Value> events;
};
