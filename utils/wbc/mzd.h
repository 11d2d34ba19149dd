#pragma once

// Dense matrices over GF(2), row by row in 64-bit words.

#include <cstddef>
#include <cstdint>

using mzd_word = std::uint64_t;
constexpr int matrix_radix = 64;

// Result of mzd_load and of the table copies for a table of the wrong size.
constexpr int mzd_wrong_size = 2100;

constexpr std::uint8_t mzd_flag_nonzero_excess = 0x02;   // last word of a row has unused bits
constexpr std::uint8_t mzd_flag_multiple_blocks = 0x20;  // rows live in more than one block

struct mzd_block_t {
    std::size_t size;  // bytes; 0 ends the array
    mzd_word* begin;
    mzd_word* end;
};

// Column j of row i is bit (j mod 64), from the least significant bit, of word
// j / 64 of rows[i].
struct mzd_t {
    std::int32_t nrows;
    std::int32_t ncols;
    std::int32_t width;          // words holding one row's bits
    std::int32_t rowstride;      // words between row starts
    std::int32_t offset_vector;  // 0: no windows here
    std::int32_t row_offset;     // 0
    std::uint16_t offset;        // 0
    std::uint8_t flags;
    std::uint8_t blockrows_log;  // log2 of the rows per storage block
    mzd_word high_bitmask;       // used bits of a row's last word
    mzd_word low_bitmask;        // used bits of a row's first word
    mzd_block_t* blocks;         // owned storage, or null
    mzd_word** rows;
};

mzd_t* mzd_make(int rows, int cols);
void mzd_release(mzd_t* m);

int mzd_get_bit(const mzd_t* m, int row, int col);
void mzd_put_bit(mzd_t* m, int row, int col, int value);

// Up to 32 elements, most significant bit of `values` first, from (row, col)
// along the row and on from column `col` of the next rows.
void mzd_put_bits(mzd_t* m, int row, int col, int n, std::uint32_t values);
std::uint32_t mzd_get_bits(const mzd_t* m, int row, int col, int n);

void mzd_set_identity_or_zero(mzd_t* m, bool identity);

// Row i of C = row j of A XOR row k of B; the unused bits of C's last word stay.
void mzd_xor_rows(mzd_t* C, int i, const mzd_t* A, int j, const mzd_t* B, int k);

// On 1 to 64 consecutive elements of one row; bit e of `values` is column col + e.
void mzd_clear_bits(mzd_t* m, int row, int col, int n);
void mzd_xor_bits(mzd_t* m, int row, int col, int n, mzd_word values);

// C = A x B. Makes C when null; otherwise C must be A->nrows x B->ncols.
mzd_t* mzd_mul_naive(mzd_t* C, const mzd_t* A, const mzd_t* B);

// out = M x in, 16-byte values as 128-element vectors: element 8k + m is bit
// 7 - m of byte k.
void mzd_mul_bytes(const mzd_t* M, const std::uint8_t in[16], std::uint8_t out[16]);

// Turns a serialised matrix into *out. Returns 0, or mzd_wrong_size when `size`
// is not nrows x ncols x 8 + 48 or the header is inconsistent.
int mzd_load(const std::uint8_t* data, std::size_t size, mzd_t** out);
