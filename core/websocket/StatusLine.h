#pragma once

#include <string>

namespace websocket {

// "<code> <reason phrase>" for a known HTTP status, the empty text otherwise.
const std::string& statusLine(int code);

}  // namespace websocket
