/*
 * Tests the packed bit-matrix routines: layout on creation, single and multi-bit access, XOR and
 * clearing across a word boundary, row XOR, naive multiplication against the sum-of-products
 * definition, byte-vector multiplication, and loading a serialised image. Matrix owns each raw
 * pointer, so mzd_release runs when a test scope ends, even after a failed ASSERT returns early.
 * randomMatrix and serialise build the inputs, and serialise writes the little-endian image that
 * mzd_load is expected to accept.
 */
#include "utils/wbc/mzd.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Copying is deleted so that each matrix is released by exactly one owner.
struct Matrix {
    explicit Matrix(mzd_t* m) : m(m) {}
    ~Matrix() { mzd_release(m); }
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    mzd_t* m;
};

// Each bit comes from the low bit of one generator draw, so a fixed seed gives the same matrix on
// every run.
mzd_t* randomMatrix(int rows, int cols, std::mt19937& rng)
{
    mzd_t* m = mzd_make(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            mzd_put_bit(m, i, j, static_cast<int>(rng() & 1));
    return m;
}

TEST(Mzd, MakeSetsLayout)
{
    // For example, 130 columns need 3 words of 64 bits with 2 bits in the last word, so the mask
    // is 3, the excess flag is set, and rowstride is expected to be 4.
    struct Case {
        int cols, width, rowstride;
        std::uint8_t flags;
        mzd_word high;
    };
    for (const Case& c : {Case{1, 1, 1, mzd_flag_nonzero_excess, 1},
                          Case{64, 1, 1, 0, ~mzd_word(0)},
                          Case{65, 2, 2, mzd_flag_nonzero_excess, 1},
                          Case{128, 2, 2, 0, ~mzd_word(0)},
                          Case{130, 3, 4, mzd_flag_nonzero_excess, 3}}) {
        Matrix m(mzd_make(5, c.cols));
        EXPECT_EQ(m.m->width, c.width) << c.cols;
        EXPECT_EQ(m.m->rowstride, c.rowstride) << c.cols;
        EXPECT_EQ(m.m->flags, c.flags) << c.cols;
        EXPECT_EQ(m.m->high_bitmask, c.high) << c.cols;
        EXPECT_EQ(m.m->offset, 0);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < c.cols; ++j)
                ASSERT_EQ(mzd_get_bit(m.m, i, j), 0);
    }
}

TEST(Mzd, BitsRunAlongRowThenFromSameColumnOfNextRow)
{
    Matrix m(mzd_make(4, 3));
    mzd_put_bits(m.m, 1, 1, 4, 0b1011);  // (1,1)=1 (1,2)=0 (2,1)=1 (2,2)=1
    EXPECT_EQ(mzd_get_bit(m.m, 1, 1), 1);
    EXPECT_EQ(mzd_get_bit(m.m, 1, 2), 0);
    EXPECT_EQ(mzd_get_bit(m.m, 2, 1), 1);
    EXPECT_EQ(mzd_get_bit(m.m, 2, 2), 1);
    EXPECT_EQ(mzd_get_bit(m.m, 2, 0), 0);
    EXPECT_EQ(mzd_get_bits(m.m, 1, 1, 4), 0b1011u);
    // Three bits from (3,1) would run into row 4 of a 4-row matrix, and that must stop on an
    // assertion.
    EXPECT_DEATH(mzd_get_bits(m.m, 3, 1, 3), "Assertion");
}

TEST(Mzd, ClearAndXorBitsSpanTwoWords)
{
    Matrix m(mzd_make(1, 128));
    // Starting at column 60, four bits land in the top of word 0 and four in the bottom of word 1.
    mzd_xor_bits(m.m, 0, 60, 8, 0xFF);
    for (int j = 0; j < 128; ++j)
        EXPECT_EQ(mzd_get_bit(m.m, 0, j), j >= 60 && j < 68) << j;
    mzd_clear_bits(m.m, 0, 62, 4);
    // Clearing columns 62 to 65 keeps 60 and 61 in word 0, and keeps 66 and 67, which are bits 2
    // and 3 of word 1, giving 0xC.
    EXPECT_EQ(m.m->rows[0][0], mzd_word(0x3) << 60);
    EXPECT_EQ(m.m->rows[0][1], mzd_word(0xC));
    EXPECT_DEATH(mzd_clear_bits(m.m, 0, 0, 65), "n>0 && n <= matrix_radix");
}

TEST(Mzd, XorRowsKeepsUnusedBits)
{
    Matrix a(mzd_make(1, 70));
    Matrix c(mzd_make(1, 70));
    a.m->rows[0][1] = ~mzd_word(0);
    c.m->rows[0][1] = mzd_word(1) << 40;  // outside the 6 used bits
    mzd_xor_rows(c.m, 0, a.m, 0, c.m, 0);
    // 70 columns use 6 bits of word 1, so only those bits take a's ones (0x3F), and c's bit 40
    // stays as it was.
    EXPECT_EQ(c.m->rows[0][1], (mzd_word(1) << 40) | 0x3F);
}

TEST(Mzd, MultiplyMatchesDefinition)
{
    std::mt19937 rng(7);
    Matrix a(randomMatrix(70, 130, rng));
    Matrix b(randomMatrix(130, 9, rng));
    Matrix c(mzd_make(70, 9));
    mzd_put_bit(c.m, 3, 3, 1);  // cleared first
    ASSERT_EQ(mzd_mul_naive(c.m, a.m, b.m), c.m);
    for (int i = 0; i < 70; ++i)
        for (int j = 0; j < 9; ++j) {
            // The reference value is the parity of a(i,k) AND b(k,j) over all 130 values of k.
            int expected = 0;
            for (int k = 0; k < 130; ++k)
                expected ^= mzd_get_bit(a.m, i, k) & mzd_get_bit(b.m, k, j);
            ASSERT_EQ(mzd_get_bit(c.m, i, j), expected) << i << "," << j;
        }

    Matrix identity(mzd_make(128, 128));
    mzd_set_identity_or_zero(identity.m, true);
    // Byte 0 is 0x80, so any change in bit order within a byte would show up in the round trip
    // through the identity.
    const std::uint8_t in[16] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
    std::uint8_t out[16];
    mzd_mul_bytes(identity.m, in, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), std::vector<std::uint8_t>(in, in + 16));
    // Element 0 is the most significant bit of byte 0.
    Matrix vector(mzd_make(128, 1));
    // put_bits writes its most significant bit first, as the (1,1)=1 layout earlier also shows, so
    // 0x80 lands in element 0.
    mzd_put_bits(vector.m, 0, 0, 8, in[0]);
    EXPECT_EQ(mzd_get_bit(vector.m, 0, 0), 1);
}

TEST(Mzd, MultiplyRefusesWrongResultShape)
{
    Matrix a(mzd_make(4, 5));
    Matrix b(mzd_make(5, 6));
    Matrix c(mzd_make(4, 5));
    // a times b is 4 x 6 but c is 4 x 5, so the call must abort with this message.
    EXPECT_DEATH(mzd_mul_naive(c.m, a.m, b.m), "mzd_mul_naive: Provided return matrix has wrong dimensions.");
}

// Writes six 32-bit fields (rows, columns, the word count twice, two zeros), a 16-bit zero, a
// flags byte, a further byte, the last-word mask, an all-ones word, each given word, and a 32-bit
// zero, all little-endian.
std::vector<std::uint8_t> serialise(int rows, int cols, const std::vector<mzd_word>& words)
{
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const int width = (cols + 63) / 64;
    put(static_cast<std::uint64_t>(rows), 4);
    put(static_cast<std::uint64_t>(cols), 4);
    put(static_cast<std::uint64_t>(width), 4);
    put(static_cast<std::uint64_t>(width), 4);
    put(0, 4);
    put(0, 4);
    put(0, 2);
    out.push_back(cols % 64 ? mzd_flag_nonzero_excess : 0);
    out.push_back(26);
    // For 2 columns the mask is (1<<2)-1 = 3; a multiple of 64 uses every bit.
    put(cols % 64 ? (mzd_word(1) << (cols % 64)) - 1 : ~mzd_word(0), 8);
    put(~mzd_word(0), 8);
    for (mzd_word w : words)
        put(w, 8);
    put(0, 4);
    return out;
}

TEST(Mzd, LoadsSerialisedMatrixAndChecksSize)
{
    // 2 x 2: each row stored as 2 words, only the first used.
    const auto data = serialise(2, 2, {0b10, 0, 0b01, 0});
    mzd_t* m = nullptr;
    ASSERT_EQ(mzd_load(data.data(), data.size(), &m), 0);
    Matrix loaded(m);
    // Column j is bit j of the row word: row 0's 0b10 sets column 1, and row 1's 0b01 sets column
    // 0.
    EXPECT_EQ(mzd_get_bit(m, 0, 1), 1);
    EXPECT_EQ(mzd_get_bit(m, 0, 0), 0);
    EXPECT_EQ(mzd_get_bit(m, 1, 0), 1);
    EXPECT_EQ(m->width, 1);

    mzd_t* none = nullptr;
    // An image that is short, whether by one byte or cut to 20 bytes, returns mzd_wrong_size and
    // leaves the out pointer null.
    EXPECT_EQ(mzd_load(data.data(), data.size() - 1, &none), mzd_wrong_size);
    EXPECT_EQ(mzd_load(data.data(), 20, &none), mzd_wrong_size);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
