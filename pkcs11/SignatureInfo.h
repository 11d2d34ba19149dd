#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The value of the first CK_OTP_VALUE parameter of a C_Sign output: `length` bytes that start
// with a CK_OTP_SIGNATURE_INFO. The pointers in it are addresses as the library wrote them, with
// the output itself at address `base`; the parameter array and the value must lie inside the
// output. Nothing when the output is too short, a pointer leads outside, or no value is there.
std::optional<std::string> firstOtpValue(const unsigned char* output, std::size_t length, std::uintptr_t base);
