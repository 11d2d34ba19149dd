#pragma once

#include <string_view>

#include "core/json/Value.h"

namespace json {

// Converts a bare token (no white space): true, false and null in any letter case, an integer
// as IntVal (DoubleVal beyond 32 bits), a number with a point or exponent as DoubleVal.
// Leading "+" and leading zeros are accepted; hex, ".5", a lone "." and overflow are not.
// The empty token is IntVal 0. Returns false when the token is none of these.
bool ParseToken(std::string_view token, Value& out);

}  // namespace json
