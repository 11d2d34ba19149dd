#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SimWire.h"

namespace simtoken {

// The answer to one function id.
struct FunctionAnswer {
    int status = 0;
    std::vector<Bytes> properties;
};

// Ways a token misbehaves; each applies to every function response.
struct Faults {
    std::optional<int> status;          // status of every function response
    bool flipNonce = false;             // last nonce byte of the reply inverted
    std::optional<std::string> replySerial;  // serial written into replies
    std::optional<Bytes> extraProperty;      // appended to every function response
    std::optional<int> errorCode;       // answer with an error message of this error byte
    std::optional<int> replyFunctionId; // function id written into replies
    std::optional<int> replyVersion;    // version written into replies
    bool holdUntilAbort = false;        // no reply until the exchange is aborted
    int lateReplyMs = 0;                // the reply comes this late
};

// One simulated token.
struct TokenScenario {
    std::string serial;
    std::string name;
    bool connected = true;
    std::map<int, Bytes> properties;            // answers of function 1 by property id
    std::map<int, FunctionAnswer> functions;    // answers of every other function id
    Faults faults;
    std::string requestLog;                     // file that gets each request as a hex line
};

// Names the scenario file of the simulated tokens for the transports' simulators.
inline constexpr const char* scenarioVariable = "KV_SCTOKEN_SCENARIO";

// Reads a scenario file; throws std::runtime_error when it cannot be read or is not a scenario.
// The file is one JSON object (hex texts for bytes, decimal texts for ids):
//   {"tokens": [{"serial": "0001234567", "name": "Token", "connected": true,
//                "properties": {"1": "4B56"},
//                "functions": {"3": {"status": 0, "properties": ["01AB"]}},
//                "faults": {"status": 9, "flipNonce": true, "replySerial": "0009999999",
//                           "extraProperty": "00", "errorCode": 6, "replyFunctionId": 2,
//                           "replyVersion": 1, "holdUntilAbort": true, "lateReplyMs": 200},
//                "requestLog": "/tmp/requests.log"}]}
std::vector<TokenScenario> loadScenarioFile(const std::string& path);
// The tokens of the file that scenarioVariable names; none when it is unset or empty.
std::vector<TokenScenario> loadScenarioFromEnvironment();

}  // namespace simtoken
