#pragma once

#include <cstdint>
#include <string>

namespace mirrel {

// Outcome of a context operation: 0, a code of the error table or the token's status; text is
// the OTP or info on success and the failure detail for -3339.
struct MirrelResult {
    std::int32_t code = 0;
    std::string text;
};

// The error table's message for code; empty for a code not in the table.
const std::string& mirrelErrorMessage(std::int32_t code);

}  // namespace mirrel
