/*
 * Tests firstOtpValue, which reads the OTP value from a C_Sign output in which pointers are
 * addresses relative to a given base. `Output` builds such a buffer by copying records and text to
 * byte offsets, growing it as needed. `read` passes the bytes, a claimed length and the base. The
 * tests cover choosing the first value parameter, refusing any record or value outside the claimed
 * length, and outputs that have no value parameter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Cryptoki.h"
#include "SignatureInfo.h"

namespace {

// A C_Sign output laid out as the library would write it at `base`: the info record, the
// parameter array and the values; offsets stand in for the pointers.
struct Output {
    std::vector<unsigned char> bytes;
    // The offsets are added to this address to form pointers, and firstOtpValue receives the same
    // base so it can map them back into the buffer.
    static constexpr std::uintptr_t base = 0x10000;

    void info(std::uintptr_t paramsOffset, CK_ULONG count) {
        // The info record always sits at offset 0.
        CK_OTP_SIGNATURE_INFO record{reinterpret_cast<CK_OTP_PARAM*>(base + paramsOffset), count};
        put(0, record);
    }
    void param(std::size_t at, CK_ULONG type, std::uintptr_t valueOffset, CK_ULONG length) {
        CK_OTP_PARAM record{type, reinterpret_cast<void*>(base + valueOffset), length};
        put(at, record);
    }
    void text(std::size_t at, const std::string& value) {
        grow(at + value.size());
        std::memcpy(bytes.data() + at, value.data(), value.size());
    }
    // Copies the record's raw bytes, so the buffer holds exactly the in-memory layout of the
    // struct.
    template <typename T>
    void put(std::size_t at, const T& record) {
        grow(at + sizeof record);
        std::memcpy(bytes.data() + at, &record, sizeof record);
    }
    void grow(std::size_t size) {
        if (bytes.size() < size)
            bytes.resize(size);
    }
    // A length below the buffer size claims that C_Sign returned fewer bytes than are present.
    std::optional<std::string> read(std::size_t length) const { return firstOtpValue(bytes.data(), length, base); }
    std::optional<std::string> read() const { return read(bytes.size()); }
};

constexpr std::size_t infoSize = sizeof(CK_OTP_SIGNATURE_INFO);
constexpr std::size_t paramSize = sizeof(CK_OTP_PARAM);

// The text "01123456" holds a 2-byte counter "01" and then "123456". The second parameter is the
// first of type value, so "123456" is read, while the third parameter, pointing at "01", is never
// used.
TEST(FirstOtpValue, TheFirstValueParameterInsideTheOutput) {
    Output out;
    out.info(infoSize, 3);
    out.param(infoSize, CK_OTP_COUNTER, infoSize + 3 * paramSize, 2);
    out.param(infoSize + paramSize, CK_OTP_VALUE, infoSize + 3 * paramSize + 2, 6);
    out.param(infoSize + 2 * paramSize, CK_OTP_VALUE, infoSize + 3 * paramSize, 2);
    out.text(infoSize + 3 * paramSize, "01123456");
    EXPECT_EQ(out.read(), std::optional<std::string>("123456"));
}

TEST(FirstOtpValue, AnythingOutsideTheReturnedLengthIsRefused) {
    Output good;
    good.info(infoSize, 1);
    good.param(infoSize, CK_OTP_VALUE, infoSize + paramSize, 4);
    good.text(infoSize + paramSize, "4711");
    // The whole output is infoSize + paramSize + 4 bytes.
    const std::size_t whole = good.bytes.size();
    EXPECT_EQ(good.read(), std::optional<std::string>("4711"));
    EXPECT_EQ(good.read(whole - 1), std::nullopt) << "value cut short";
    EXPECT_EQ(good.read(infoSize + paramSize - 1), std::nullopt) << "parameter array cut short";
    EXPECT_EQ(good.read(infoSize - 1), std::nullopt) << "no room for the info record";

    struct Case {
        const char* what;
        std::uintptr_t paramsOffset;
        CK_ULONG count;
        std::uintptr_t valueOffset;
        CK_ULONG valueLength;
    };
    // Each case breaks one field. Offset -8 wraps to 8 bytes before the base, and the halved
    // maximum count overflows when multiplied by the parameter size. A value starting at `whole`
    // begins exactly at the end, and a value length of all ones wraps when added to its offset.
    const Case cases[] = {
        {"array before the output", static_cast<std::uintptr_t>(-8), 1, infoSize + paramSize, 4},
        {"array past the end", 4096, 1, infoSize + paramSize, 4},
        {"count beyond the output", infoSize, 1000, infoSize + paramSize, 4},
        {"count that overflows", infoSize, ~CK_ULONG(0) / 2, infoSize + paramSize, 4},
        {"value before the output", infoSize, 1, static_cast<std::uintptr_t>(-1), 4},
        {"value past the end", infoSize, 1, whole, 1},
        {"value length that wraps", infoSize, 1, infoSize + paramSize, ~CK_ULONG(0)},
    };
    for (const Case& c : cases) {
        Output out;
        out.info(c.paramsOffset, c.count);
        out.param(infoSize, CK_OTP_VALUE, c.valueOffset, c.valueLength);
        out.text(infoSize + paramSize, "4711");
        EXPECT_EQ(out.read(), std::nullopt) << c.what;
    }
}

// A lone challenge parameter, or an info record with count 0, yields no value.
TEST(FirstOtpValue, NoValueParameter) {
    Output out;
    out.info(infoSize, 1);
    out.param(infoSize, CK_OTP_CHALLENGE, infoSize + paramSize, 1);
    out.text(infoSize + paramSize, "x");
    EXPECT_EQ(out.read(), std::nullopt);
    Output empty;
    empty.info(0, 0);
    EXPECT_EQ(empty.read(), std::nullopt);
}

}  // namespace
