// The opening handshake's request parser, the route match of its path and the accept value of
// its key, on arbitrary request text. Properties: the parsed path and query lie within the
// request line; the bridge's route, every path, matches every parsed path without a line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/websocket/AcceptKey.h"
#include "core/websocket/RequestParser.h"
#include "core/websocket/RoutePattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const websocket::RoutePattern everyPath("^.*?$");
    static const websocket::RoutePattern prefixed("^/(a|b)*x.*$");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    websocket::RequestFields request;
    if (!websocket::parseRequest(text, request)) return 0;
    const std::string_view requestLine = text.substr(0, text.find('\n'));
    if (requestLine.find(request.path) == std::string_view::npos ||
        requestLine.find(request.queryString) == std::string_view::npos)
        std::abort();
    boost::smatch match;
    if (request.path.find_first_of("\r\n\f") == std::string::npos && !everyPath.matches(request.path, match))
        std::abort();
    prefixed.matches(request.path, match);
    const auto key = request.header.find("Sec-WebSocket-Key");
    if (key != request.header.end() && websocket::acceptValue(key->second).size() != 28) std::abort();
    return 0;
}
