#pragma once

#include <cstddef>
#include <cstdint>

// Result of base64Decode for a text that is not Base64.
constexpr int base64DoesNotDecode = -1;

// Decodes standard Base64 with "=" padding and no line breaks. `out` holds at
// least strlen(text) bytes and at least one; a NUL is written after the decoded
// bytes when there is room. Returns 0 and stores the decoded count in
// *outLength, or base64DoesNotDecode with *outLength 0. An empty text decodes
// to nothing.
int base64Decode(const char* text, std::uint8_t* out, std::size_t* outLength);
