/*
 * Holds a fixed version request with its exact reply, and pulls the integrationError text from a
 * reply; a reply that is not an object with data comes back in angle brackets so a failure shows
 * it.
 */
#include "CoreReplies.h"

#include "core/json/Json.h"

const std::string versionRequest = R"({"id":"v","type":"request","api":"core.getPortmereVersion","data":{}})";
const std::string versionReply = R"({"data":{"version":"2.8.8","versionCode":20808},"id":"v","type":"response"})";

std::string errorOf(const std::string& reply) {
    const json::Value value = json::Deserialize(reply);
    if (value.GetType() != json::ObjectVal || !value.HasKey("data"))
        return "<" + reply + ">";
    return value["data"]["integrationError"].ToString();
}
