/*
 * Plays the page's side of the bridge over a TextClient. The greeting is read at construction, and
 * requests get ids r1, r2 and so on, with their API kept for failure messages. Each incoming
 * message goes either into a response map keyed by id or into an event queue, so waiting for one
 * kind keeps the other for later.
 */
#include "PageClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/json/Json.h"

namespace {

bool isText(const json::Value& message, const char* key) {
    return message.HasKey(key) && message[key].GetType() == json::StringVal;
}

}  // namespace

PageClient::PageClient(int port, const std::string& origin, std::chrono::milliseconds timeout)
    : client(static_cast<std::uint16_t>(port), origin), responseTimeout(timeout), hello(client.next().value_or("")) {}

std::string PageClient::request(const std::string& api, const std::string& data) {
    const std::string id = "r" + std::to_string(++requests);
    apis[id] = api;
    client.send(R"({"id":")" + id + R"(","type":"request","api":")" + api + R"(","data":)" + data + "}");
    return id;
}

json::Value PageClient::response(const std::string& id, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A response read earlier, while waiting for another id or for an event, is served from
        // the map and removed.
        if (const auto kept = responses.find(id); kept != responses.end()) {
            json::Value data = kept->second;
            responses.erase(kept);
            return data;
        }
        if (!receive(deadline))
            break;
    }
    // On timeout the test is marked failed but carries on with an empty object.
    ADD_FAILURE() << "no response to " << id << " (" << apis[id] << ")";
    return json::Value(json::Object());
}

json::Value PageClient::nextEvent(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (events.empty())
        if (!receive(deadline))
            return json::Value();
    json::Value event = events.front();
    events.pop_front();
    return event;
}

bool PageClient::receive(std::chrono::steady_clock::time_point deadline) {
    // Clamped at zero so a deadline already passed gives no negative wait.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(0));
    const auto text = client.next(left);
    if (!text)
        return false;
    const json::Value message = json::Deserialize(*text);
    if (message.GetType() == json::ObjectVal && isText(message, "type") && message["type"].ToString() == "event")
        events.push_back(message);
    else if (message.GetType() == json::ObjectVal && isText(message, "id"))
        responses[message["id"].ToString()] = message.HasKey("data") ? message["data"] : json::Value();
    else
        ADD_FAILURE() << "neither a response nor an event: " << *text;
    return true;
}
