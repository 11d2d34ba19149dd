#pragma once

#include <string>

#include "core/json/Value.h"

namespace json {

// Compact text of an object or array; the empty string for any other kind.
// Bytes that are not valid UTF-8 are written as \u00XX escapes.
std::string Serialize(const Value& value);

// Object or array read from the text; NullVal when the text holds neither or does not parse.
// Never throws.
Value Deserialize(const std::string& text);

}  // namespace json
