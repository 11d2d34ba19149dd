/*
 * Builds TokenScenario values from a JSON scenario file. loadScenarioFile reads and parses the
 * file, readToken maps each element of its tokens array, and readFaults handles the optional
 * faults object. Members of the wrong JSON type are skipped and keep their defaults. The
 * exceptions are the serial, which every token needs, and byte members, which must be hex text.
 */
#include "TokenScenario.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/json/Json.h"

namespace simtoken {

namespace {

// True only when the key is present with exactly this type, so a boolean given as 1 or a number
// given as text counts as absent.
bool has(const json::Value& object, const char* key, json::ValueType type) {
    return object.HasKey(key) && object[key].GetType() == type;
}

// Byte values are hex text decoded with fromHex, which throws on odd length.
Bytes hexMember(const json::Value& value) {
    if (value.GetType() != json::StringVal)
        throw std::runtime_error("scenario: bytes must be hex text");
    return fromHex(value.ToString());
}

Faults readFaults(const json::Value& f) {
    Faults faults;
    if (has(f, "status", json::IntVal))
        faults.status = f["status"].ToInt();
    faults.flipNonce = has(f, "flipNonce", json::BoolVal) && f["flipNonce"].ToBool();
    if (has(f, "replySerial", json::StringVal))
        faults.replySerial = f["replySerial"].ToString();
    // Unlike the other faults, an extraProperty that is present but not a string throws instead of
    // being ignored.
    if (f.HasKey("extraProperty"))
        faults.extraProperty = hexMember(f["extraProperty"]);
    if (has(f, "errorCode", json::IntVal))
        faults.errorCode = f["errorCode"].ToInt();
    if (has(f, "replyFunctionId", json::IntVal))
        faults.replyFunctionId = f["replyFunctionId"].ToInt();
    if (has(f, "replyVersion", json::IntVal))
        faults.replyVersion = f["replyVersion"].ToInt();
    faults.holdUntilAbort = has(f, "holdUntilAbort", json::BoolVal) && f["holdUntilAbort"].ToBool();
    if (has(f, "lateReplyMs", json::IntVal))
        faults.lateReplyMs = f["lateReplyMs"].ToInt();
    return faults;
}

TokenScenario readToken(const json::Value& t) {
    if (t.GetType() != json::ObjectVal || !has(t, "serial", json::StringVal))
        throw std::runtime_error("scenario: every token needs a serial");
    TokenScenario token;
    token.serial = t["serial"].ToString();
    if (has(t, "name", json::StringVal))
        token.name = t["name"].ToString();
    if (has(t, "connected", json::BoolVal))
        token.connected = t["connected"].ToBool();
    // Object keys are decimal ids read with std::stoi, which throws on a key that does not start
    // with a number.
    if (has(t, "properties", json::ObjectVal))
        for (const auto& entry : t["properties"].ToObject())
            token.properties[std::stoi(entry.first)] = hexMember(entry.second);
    if (has(t, "functions", json::ObjectVal)) {
        for (const auto& entry : t["functions"].ToObject()) {
            // A function entry without a status answers with status 0, and one without properties
            // answers with none.
            FunctionAnswer answer;
            if (has(entry.second, "status", json::IntVal))
                answer.status = entry.second["status"].ToInt();
            if (has(entry.second, "properties", json::ArrayVal))
                for (const json::Value& property : entry.second["properties"].ToArray())
                    answer.properties.push_back(hexMember(property));
            token.functions[std::stoi(entry.first)] = answer;
        }
    }
    if (has(t, "faults", json::ObjectVal))
        token.faults = readFaults(t["faults"]);
    if (has(t, "requestLog", json::StringVal))
        token.requestLog = t["requestLog"].ToString();
    return token;
}

}  // namespace

std::vector<TokenScenario> loadScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("scenario: cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    // The whole file is read into memory before parsing.
    const json::Value document = json::Deserialize(text.str());
    // The top level must be an object holding a tokens array. An empty array yields no tokens.
    if (document.GetType() != json::ObjectVal || !has(document, "tokens", json::ArrayVal))
        throw std::runtime_error("scenario: " + path + " holds no \"tokens\" array");
    std::vector<TokenScenario> tokens;
    for (const json::Value& token : document["tokens"].ToArray())
        tokens.push_back(readToken(token));
    return tokens;
}

std::vector<TokenScenario> loadScenarioFromEnvironment() {
    const char* path = std::getenv(scenarioVariable);
    // An unset or empty variable means no simulated tokens rather than an error. A set path that
    // cannot be read throws.
    if (path == nullptr || *path == '\0')
        return {};
    return loadScenarioFile(path);
}

}  // namespace simtoken
