#pragma once

#include <cstddef>
#include <string>

namespace json {

// Length of the well-formed UTF-8 sequence (RFC 3629) that starts at p, or 0 when there is none.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end);

// Appends the UTF-8 encoding of a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace json
