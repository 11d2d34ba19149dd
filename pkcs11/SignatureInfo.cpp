/*
 * Reads the OTP value out of a C_Sign output whose header and parameters hold addresses into that
 * same output: each pointer is turned into an offset from base and bounds-checked before any byte
 * at it is read.
 */
#include "SignatureInfo.h"

#include "Cryptoki.h"

#include <cstring>

namespace {

// Offset of [address, address + size) inside an output of length bytes at base, if it lies there.
std::optional<std::size_t> offsetInside(std::uintptr_t address, std::size_t size, std::uintptr_t base,
                                        std::size_t length) {
    if (address < base)
        return std::nullopt;
    const std::uintptr_t offset = address - base;
    // Testing offset > length first keeps length - offset from wrapping; e.g. length 64, offset
    // 60, size 8 fails because 8 > 4.
    if (offset > length || size > length - offset)
        return std::nullopt;
    return static_cast<std::size_t>(offset);
}

}  // namespace

std::optional<std::string> firstOtpValue(const unsigned char* output, std::size_t length, std::uintptr_t base) {
    CK_OTP_SIGNATURE_INFO info;
    if (length < sizeof info)
        return std::nullopt;
    std::memcpy(&info, output, sizeof info);
    // Bounding ulCount by the room after the header also keeps the multiplication below from
    // overflowing.
    if (info.ulCount > (length - sizeof info) / sizeof(CK_OTP_PARAM))
        return std::nullopt;
    const auto array = offsetInside(reinterpret_cast<std::uintptr_t>(info.pParams),
                                    info.ulCount * sizeof(CK_OTP_PARAM), base, length);
    if (!array)
        return std::nullopt;
    for (CK_ULONG i = 0; i < info.ulCount; ++i) {
        CK_OTP_PARAM param;
        // Copied with memcpy because a parameter in the byte buffer need not be aligned.
        std::memcpy(&param, output + *array + i * sizeof param, sizeof param);
        if (param.type != CK_OTP_VALUE)
            continue;
        const auto value = offsetInside(reinterpret_cast<std::uintptr_t>(param.pValue), param.ulValueLen, base, length);
        if (!value)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(output) + *value, param.ulValueLen);
    }
    return std::nullopt;
}
