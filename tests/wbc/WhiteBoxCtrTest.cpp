/*
 * Checks the white-box AES-128 code against OpenSSL. The block routine is checked on a
 * known-answer vector, and CTR transforms from three table sets are checked over varied counters
 * and lengths. The built-in decrypt is checked against the key in the build's key file, along with
 * counter preservation and empty input. The tests also check that tables of the wrong size are
 * rejected and that the executable holds no copy of the built-in key. whiteBox and opensslCtr
 * produce the two sides of each comparison.
 */
#include "utils/wbc/WhiteBoxBlock.h"
#include "utils/wbc/WhiteBoxCtr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each table set is paired with the key that the OpenSSL reference uses for it.
extern const WhiteBoxTableSet fips197Tables;
extern const std::uint8_t fips197TablesKey[16];
extern const WhiteBoxTableSet randomTablesA;
extern const std::uint8_t randomTablesAKey[16];
extern const WhiteBoxTableSet randomTablesB;
extern const std::uint8_t randomTablesBKey[16];

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads pairs of hex digits; a trailing odd digit is ignored.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Takes the first whitespace-delimited token of the key file as hex; an unreadable file gives an
// empty key.
Bytes builtInKey()
{
    std::ifstream in(KV_WHITEBOX_KEY_FILE);
    std::string hex;
    in >> hex;
    return fromHex(hex);
}

Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    if (n > 0) {
        EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
    }
    return out;
}

// Runs OpenSSL AES-128-CTR with the counter as IV; 16 spare bytes cover the final call, and out is
// then cut to the bytes actually written.
Bytes opensslCtr(const std::uint8_t* key, const Bytes& counter, const Bytes& in)
{
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int total = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, counter.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    total = n;
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + total, &n), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(total + n));
    return out;
}

// Exceptions from the transform pass through to the caller, which RefusesTablesOfTheWrongSize
// relies on.
Bytes whiteBox(const WhiteBoxTableSet& set, const Bytes& counter, const Bytes& in)
{
    Bytes out(in.size());
    whiteBoxCtrTransform(set, in.data(), counter.data(), out.data(), static_cast<std::uint32_t>(in.size()));
    return out;
}

TEST(WhiteBoxBlock, Fips197AppendixC1)
{
    WhiteBoxWorkingTables tables;
    ASSERT_EQ(tables.build(fips197Tables), 0);
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    std::uint8_t cipher[16];
    whiteBoxEncryptBlock(plain.data(), cipher, tables);
    EXPECT_EQ(Bytes(cipher, cipher + 16), fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

// PrintTo makes gtest print a parameter by its name instead of as raw bytes.
struct KeyedSet {
    const char* name;
    const WhiteBoxTableSet* set;
    const std::uint8_t* key;
};

void PrintTo(const KeyedSet& keyed, std::ostream* os)
{
    *os << keyed.name;
}

class WhiteBoxEqualsAes : public ::testing::TestWithParam<KeyedSet> {};

TEST_P(WhiteBoxEqualsAes, OverCountersAndLengths)
{
    const KeyedSet& keyed = GetParam();
    // All 0xFF wraps to zero after one block, and ...fffe carries into the upper eight bytes after
    // two blocks, which a 33-byte input crosses.
    const std::vector<Bytes> counters = {
        randomBytes(16),
        Bytes(16, 0xFF),                                   // wraps to all zero
        fromHex("0000000000000000fffffffffffffffe"),       // carries into the upper half
        Bytes(16, 0x00),
    };
    for (const Bytes& counter : counters)
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 33u, 2048u, 4099u}) {
            const Bytes in = randomBytes(length);
            EXPECT_EQ(whiteBox(*keyed.set, counter, in), opensslCtr(keyed.key, counter, in))
                << "length " << length << " counter byte 0 " << int(counter[0]);
        }
}

// The last argument names each instance after its table set, such as RandomA.
INSTANTIATE_TEST_SUITE_P(Keys, WhiteBoxEqualsAes,
                         ::testing::Values(KeyedSet{"Fips197", &fips197Tables, fips197TablesKey},
                                           KeyedSet{"RandomA", &randomTablesA, randomTablesAKey},
                                           KeyedSet{"RandomB", &randomTablesB, randomTablesBKey}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhiteBoxCtrDecrypt, BuiltInTablesUseTheBuildKey)
{
    const Bytes key = builtInKey();
    ASSERT_EQ(key.size(), 16u);
    const Bytes counter = randomBytes(16);
    const Bytes in = randomBytes(1217);
    Bytes out(in.size());
    // This call takes no table set, so it must match OpenSSL under the key file's key.
    whiteBoxCtrDecrypt(in.data(), counter.data(), out.data(), static_cast<std::uint32_t>(in.size()));
    EXPECT_EQ(out, opensslCtr(key.data(), counter, in));

    Bytes back(in.size());
    // CTR is its own inverse, so a second pass with the same counter must restore the input.
    whiteBoxCtrDecrypt(out.data(), counter.data(), back.data(), static_cast<std::uint32_t>(out.size()));
    EXPECT_EQ(back, in);
}

TEST(WhiteBoxCtrDecrypt, KeepsCounterAndEmptyInputTouchesNothing)
{
    const Bytes counter(16, 0xFF);
    Bytes copy = counter;
    Bytes in(17, 0);
    Bytes out(17, 0xAA);
    // Length 0 must leave out untouched, which the 0xAA fill would reveal.
    whiteBoxCtrDecrypt(in.data(), copy.data(), out.data(), 0);
    EXPECT_EQ(out, Bytes(17, 0xAA));
    // 17 bytes need two blocks from an all-0xFF counter, and the caller's counter buffer must
    // still hold its original bytes afterwards.
    whiteBoxCtrDecrypt(in.data(), copy.data(), out.data(), 17);
    EXPECT_EQ(copy, counter);
}

TEST(WhiteBoxCtrTransform, RefusesTablesOfTheWrongSize)
{
    // Shrinking one recorded table size, by 1 or by 8, must make the transform throw.
    WhiteBoxTableSet broken = fips197Tables;
    broken.roundsII.size -= 1;
    const Bytes counter(16, 0);
    const Bytes in(16, 0);
    EXPECT_THROW(whiteBox(broken, counter, in), std::runtime_error);

    WhiteBoxTableSet badMatrix = fips197Tables;
    badMatrix.initEn.size -= 8;
    EXPECT_THROW(whiteBox(badMatrix, counter, in), std::runtime_error);
}

// The build's white-box key lives only in its tables, never as bytes or text.
TEST(WhiteBoxCtrDecrypt, BinaryHoldsNoKeyBytes)
{
    // Reads the running executable through Linux's /proc; the size bound catches a failed or empty
    // read.
    std::ifstream exe("/proc/self/exe", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 1000000u);
    const Bytes key = builtInKey();
    const std::string raw(key.begin(), key.end());
    std::string hex;
    std::string upperHex;
    // The key is searched for as raw bytes and as lower-case and upper-case hex.
    for (std::uint8_t b : key) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", b);
        hex += text;
        std::snprintf(text, sizeof text, "%02X", b);
        upperHex += text;
    }
    EXPECT_EQ(image.find(raw), std::string::npos);
    EXPECT_EQ(image.find(hex), std::string::npos);
    EXPECT_EQ(image.find(upperHex), std::string::npos);
    // Sanity: the search does find a key that the test binary does hold.
    EXPECT_NE(image.find(std::string(fips197TablesKey, fips197TablesKey + 16)), std::string::npos);
}

}  // namespace
