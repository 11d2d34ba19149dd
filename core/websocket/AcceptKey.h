#pragma once

#include <string>

namespace websocket {

// SHA-1 of the bytes, taken again over its own result rounds - 1 more times (20 bytes).
std::string sha1Digest(const std::string& bytes, int rounds = 1);

// Standard Base64 with padding and no line breaks; empty when encoding fails.
std::string base64Encode(const std::string& bytes);

// The "Sec-WebSocket-Accept" value for a client's "Sec-WebSocket-Key".
std::string acceptValue(const std::string& key);

}  // namespace websocket
