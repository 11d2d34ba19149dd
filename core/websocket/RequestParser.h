#pragma once

#include "core/websocket/HeaderMap.h"

#include <string>
#include <string_view>

namespace websocket {

// What the opening handshake's request line and header lines carry.
struct RequestFields {
    std::string method;
    std::string path;
    std::string queryString;
    std::string httpVersion;
    HeaderMap header;
};

// Fills the fields from the request text; false when the request line does not parse.
bool parseRequest(std::string_view input, RequestFields& request);

}  // namespace websocket
