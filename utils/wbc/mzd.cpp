/*
 * Implements the GF(2) matrix operations the white-box code needs: making, freeing and loading
 * matrices, bit and bit-run access, row XOR, and a naive product that mzd_mul_bytes applies to
 * 16-byte values. mzd_make spreads rows over storage blocks of a power-of-two number of rows, with
 * rows[] pointing into them. mzd_load keeps all rows in one block. Both end the block array with a
 * zero-size entry, which mzd_release walks to. Allocation failures and failed MZD_ASSERT checks
 * print a message and abort instead of returning.
 */
#include "utils/wbc/mzd.h"

#include "platform/console/ConsoleMessage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Checks that stay in every build type, reported like the runtime's assert.
#define MZD_ASSERT(expr) ((expr) ? (void)0 : assertionFailed(#expr, __FILE__, __LINE__, __func__))

namespace {

[[noreturn]] void assertionFailed(const char* expr, const char* file, int line, const char* function)
{
    platform::console::error(program_invocation_short_name, ": ", file, ':', line, ": ", function, ": Assertion `", expr,
                             "' failed.\n");
    std::abort();
}

[[noreturn]] void die(const char* message)
{
    platform::console::writeError(message);
    std::abort();
}

// mzd_make relies on the zero fill for the fields it does not set, such as offset, and for the
// block array's zero-size terminator.
void* matrix_mm_calloc(std::size_t count, std::size_t size)
{
    void* p = std::calloc(count, size);
    if (p == nullptr)
        die("matrix_mm_calloc: calloc returned NULL\n");
    return p;
}

// Used only where every byte is written afterwards.
void* matrix_mm_malloc(std::size_t size)
{
    void* p = std::malloc(size);
    if (p == nullptr)
        die("matrix_mm_malloc: malloc returned NULL\n");
    return p;
}

constexpr int maxBlockWordsLog = 27;
// Header layout, all little-endian: nrows, ncols, width, rowstride, offset_vector and row_offset
// as 32-bit values at 0 to 20; offset (16-bit) at 24; flags at 26; blockrows_log at 27;
// high_bitmask at 28; low_bitmask at 36.
constexpr std::size_t headerSize = 44;

mzd_word bitAt(int col)
{
    return mzd_word(1) << (col % matrix_radix);
}

// Byte i supplies bits 8i to 8i + 7, whatever the host's byte order.
template <typename T>
T readLittleEndian(const std::uint8_t* p)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return value;
}

// Finds the largest log for which rowstride << (log + 1) still fits in 2^27 words. For rowstride 2
// the loop stops at 26, so a block holds 2^26 rows, which is 2^27 words.
int blockRowsLog(int rowstride)
{
    int log = 0;
    while ((static_cast<long long>(rowstride) << (log + 1)) <= (1LL << maxBlockWordsLog))
        ++log;
    return log;
}

// Position of element e of a put/get-bits run.
void runPosition(const mzd_t* m, int row, int col, int e, int& r, int& c)
{
    // Elements wrap onto the next row at column col. With ncols 1 and col 0 the span is 1, so
    // element e sits at row row + e.
    const int span = m->ncols - col;
    r = row + e / span;
    c = col + e % span;
}

// The n (1 to 64) elements of one row from column col; bit e is column col + e.
mzd_word readRowBits(const mzd_t* m, int row, int col, int n)
{
    const int shift = col % matrix_radix;
    const mzd_word* words = m->rows[row] + col / matrix_radix;
    mzd_word bits = words[0] >> shift;
    // A run crossing a word boundary takes its upper elements from the next word. Shift 0 is
    // excluded because shifting a 64-bit word by 64 is undefined.
    if (shift != 0 && shift + n > matrix_radix)
        bits |= words[1] << (matrix_radix - shift);
    return n == matrix_radix ? bits : bits & ((mzd_word(1) << n) - 1);
}

}  // namespace

mzd_t* mzd_make(int rows, int cols)
{
    MZD_ASSERT(rows >= 0 && cols >= 0);
    auto* m = static_cast<mzd_t*>(matrix_mm_calloc(1, sizeof(mzd_t)));
    m->nrows = rows;
    m->ncols = cols;
    m->width = (cols + matrix_radix - 1) / matrix_radix;
    // An odd width of 3 or more is padded by one word: 129 to 192 columns give width 3 and
    // rowstride 4, while 128 columns give 2 and 2.
    m->rowstride = (m->width >= 3 && m->width % 2 == 1) ? m->width + 1 : m->width;
    // Marks the used bits of the last word: 1 column gives 1, and a multiple of 64 gives all ones.
    m->high_bitmask = cols % matrix_radix == 0 ? ~mzd_word(0) : (mzd_word(1) << (cols % matrix_radix)) - 1;
    m->low_bitmask = ~mzd_word(0);
    if (cols % matrix_radix != 0)
        m->flags |= mzd_flag_nonzero_excess;
    m->blockrows_log = static_cast<std::uint8_t>(blockRowsLog(m->rowstride > 0 ? m->rowstride : 1));

    const int blockRows = 1 << m->blockrows_log;
    // No rows or no columns means no blocks, so every entry of rows[] stays null.
    const int blockCount = rows == 0 || m->width == 0 ? 0 : (rows + blockRows - 1) / blockRows;
    if (blockCount > 1)
        m->flags |= mzd_flag_multiple_blocks;
    m->blocks = static_cast<mzd_block_t*>(matrix_mm_calloc(static_cast<std::size_t>(blockCount) + 1, sizeof(mzd_block_t)));
    m->rows = static_cast<mzd_word**>(matrix_mm_calloc(rows > 0 ? static_cast<std::size_t>(rows) : 1, sizeof(mzd_word*)));
    for (int b = 0; b < blockCount; ++b) {
        const int first = b * blockRows;
        const int count = rows - first < blockRows ? rows - first : blockRows;
        const std::size_t words = static_cast<std::size_t>(count) * static_cast<std::size_t>(m->rowstride);
        mzd_block_t& block = m->blocks[b];
        block.begin = static_cast<mzd_word*>(matrix_mm_calloc(words, sizeof(mzd_word)));
        block.end = block.begin + words;
        block.size = words * sizeof(mzd_word);
        for (int i = 0; i < count; ++i)
            m->rows[first + i] = block.begin + static_cast<std::size_t>(i) * static_cast<std::size_t>(m->rowstride);
    }
    return m;
}

void mzd_release(mzd_t* m)
{
    if (m == nullptr)
        return;
    if (m->blocks != nullptr) {
        for (mzd_block_t* b = m->blocks; b->size != 0; ++b)
            std::free(b->begin);
        std::free(m->blocks);
    }
    std::free(m->rows);
    std::free(m);
}

int mzd_get_bit(const mzd_t* m, int row, int col)
{
    return (m->rows[row][col / matrix_radix] & bitAt(col)) != 0;
}

void mzd_put_bit(mzd_t* m, int row, int col, int value)
{
    mzd_word& word = m->rows[row][col / matrix_radix];
    word = value ? (word | bitAt(col)) : (word & ~bitAt(col));
}

void mzd_put_bits(mzd_t* m, int row, int col, int n, std::uint32_t values)
{
    MZD_ASSERT(n > 0 && n <= 32);
    // The run must fit in the rows from row on and the columns from col on. The long long cast
    // keeps the product from overflowing int.
    MZD_ASSERT(static_cast<long long>(m->nrows - row) * (m->ncols - col) >= n);
    for (int e = 0; e < n; ++e) {
        int r = 0, c = 0;
        runPosition(m, row, col, e, r, c);
        // Element 0 takes the top of the n bits: with n 8 and values 0x80, only the first element
        // is set.
        mzd_put_bit(m, r, c, (values >> (n - 1 - e)) & 1);
    }
}

std::uint32_t mzd_get_bits(const mzd_t* m, int row, int col, int n)
{
    MZD_ASSERT(n > 0 && n <= 32);
    MZD_ASSERT(static_cast<long long>(m->nrows - row) * (m->ncols - col) >= n);
    std::uint32_t values = 0;
    for (int e = 0; e < n; ++e) {
        int r = 0, c = 0;
        runPosition(m, row, col, e, r, c);
        values = (values << 1) | static_cast<std::uint32_t>(mzd_get_bit(m, r, c));
    }
    return values;
}

void mzd_set_identity_or_zero(mzd_t* m, bool identity)
{
    // Only the width words of each row are cleared; any padding up to rowstride is left as it is.
    for (int i = 0; i < m->nrows; ++i)
        std::memset(m->rows[i], 0, static_cast<std::size_t>(m->width) * sizeof(mzd_word));
    if (!identity)
        return;
    for (int i = 0; i < m->nrows && i < m->ncols; ++i)
        mzd_put_bit(m, i, i, 1);
}

void mzd_xor_rows(mzd_t* C, int i, const mzd_t* A, int j, const mzd_t* B, int k)
{
    MZD_ASSERT(C->width == A->width && C->width == B->width);
    if (C->width == 0)
        return;
    mzd_word* c = C->rows[i];
    const mzd_word* a = A->rows[j];
    const mzd_word* b = B->rows[k];
    const int last = C->width - 1;
    for (int w = 0; w < last; ++w)
        c[w] = a[w] ^ b[w];
    c[last] = (c[last] & ~C->high_bitmask) | ((a[last] ^ b[last]) & C->high_bitmask);
}

void mzd_clear_bits(mzd_t* m, int row, int col, int n)
{
    MZD_ASSERT(n>0 && n <= matrix_radix);
    // XORing the current bits onto themselves leaves them zero.
    mzd_xor_bits(m, row, col, n, readRowBits(m, row, col, n));
}

void mzd_xor_bits(mzd_t* m, int row, int col, int n, mzd_word values)
{
    MZD_ASSERT(n>0 && n <= matrix_radix);
    // Masking to n bits keeps stray high bits off the columns past the run.
    if (n < matrix_radix)
        values &= (mzd_word(1) << n) - 1;
    const int shift = col % matrix_radix;
    mzd_word* words = m->rows[row] + col / matrix_radix;
    words[0] ^= values << shift;
    // Example: col 60 with n 8 puts bits 0 to 3 into bits 60 to 63 of the first word, and bits 4
    // to 7 into bits 0 to 3 of the next.
    if (shift != 0 && shift + n > matrix_radix)
        words[1] ^= values >> (matrix_radix - shift);
}

mzd_t* mzd_mul_naive(mzd_t* C, const mzd_t* A, const mzd_t* B)
{
    const mzd_t* v = B;
    MZD_ASSERT(A->ncols == v->nrows);
    if (C == nullptr) {
        C = mzd_make(A->nrows, v->ncols);
    } else {
        if (C->nrows != A->nrows || C->ncols != v->ncols)
            die("mzd_mul_naive: Provided return matrix has wrong dimensions.\n");
        // A given C is zeroed first, because the loop below only XORs into it.
        mzd_set_identity_or_zero(C, false);
    }
    MZD_ASSERT(C->offset == 0);
    MZD_ASSERT(A->offset == 0);
    MZD_ASSERT(v->offset == 0);
    MZD_ASSERT(C->width == v->width);
    if (C->width == 0)
        return C;
    // Row j of B XORed into row i of C, as mzd_xor_rows does, inlined.
    const int last = C->width - 1;
    for (int i = 0; i < A->nrows; ++i) {
        const mzd_word* row = A->rows[i];
        mzd_word* c = C->rows[i];
        for (int w = 0; w < A->width; ++w) {
            // The unused bits of A's last word are masked so that they never select a row of B.
            mzd_word bits = w == A->width - 1 ? row[w] & A->high_bitmask : row[w];
            while (bits != 0) {
                // Each set bit j of row i of A adds row j of B. A row with bits 0 and 5 gives C
                // row i = B row 0 XOR B row 5; bits &= bits - 1 then clears that lowest bit.
                const int j = w * matrix_radix + __builtin_ctzll(bits);
                bits &= bits - 1;
                const mzd_word* b = v->rows[j];
                for (int k = 0; k < last; ++k)
                    c[k] ^= b[k];
                // Keeps C's unused bits zero.
                c[last] ^= b[last] & C->high_bitmask;
            }
        }
    }
    return C;
}

void mzd_mul_bytes(const mzd_t* M, const std::uint8_t in[16], std::uint8_t out[16])
{
    MZD_ASSERT(M->nrows == 128 && M->ncols == 128);
    // A 128 x 1 column where byte k fills rows 8k to 8k + 7. Both matrices are made and freed on
    // every call.
    mzd_t* vector = mzd_make(128, 1);
    for (int k = 0; k < 16; ++k)
        mzd_put_bits(vector, 8 * k, 0, 8, in[k]);
    mzd_t* product = mzd_mul_naive(nullptr, M, vector);
    for (int k = 0; k < 16; ++k)
        out[k] = static_cast<std::uint8_t>(mzd_get_bits(product, 8 * k, 0, 8));
    mzd_release(product);
    mzd_release(vector);
}

int mzd_load(const std::uint8_t* data, std::size_t size, mzd_t** out)
{
    if (size < headerSize + 4)
        return mzd_wrong_size;
    const auto nrows = readLittleEndian<std::int32_t>(data);
    const auto ncols = readLittleEndian<std::int32_t>(data + 4);
    const auto width = readLittleEndian<std::int32_t>(data + 8);
    // width must be the rounded-up word count, so 128 columns need 2.
    if (nrows <= 0 || ncols <= 0 || width != (ncols + matrix_radix - 1) / matrix_radix)
        return mzd_wrong_size;
    const std::size_t rowWords = static_cast<std::size_t>(ncols);
    const std::size_t words = static_cast<std::size_t>(nrows) * rowWords;
    // A 128 x 128 matrix takes 16384 words, or 131120 bytes; the last 4 bytes are counted but
    // never read.
    if (size != words * sizeof(mzd_word) + headerSize + 4)
        return mzd_wrong_size;

    auto* m = static_cast<mzd_t*>(matrix_mm_calloc(1, sizeof(mzd_t)));
    m->nrows = nrows;
    m->ncols = ncols;
    m->width = width;
    m->rowstride = readLittleEndian<std::int32_t>(data + 12);
    m->offset_vector = readLittleEndian<std::int32_t>(data + 16);
    m->row_offset = readLittleEndian<std::int32_t>(data + 20);
    m->offset = readLittleEndian<std::uint16_t>(data + 24);
    m->flags = data[26];
    m->blockrows_log = data[27];
    m->high_bitmask = readLittleEndian<mzd_word>(data + 28);
    m->low_bitmask = readLittleEndian<mzd_word>(data + 36);

    // One owned block holds the rows as stored: ncols words each.
    m->blocks = static_cast<mzd_block_t*>(matrix_mm_calloc(2, sizeof(mzd_block_t)));
    m->blocks[0].begin = static_cast<mzd_word*>(matrix_mm_malloc(words * sizeof(mzd_word)));
    m->blocks[0].end = m->blocks[0].begin + words;
    m->blocks[0].size = words * sizeof(mzd_word);
    m->rows = static_cast<mzd_word**>(matrix_mm_calloc(static_cast<std::size_t>(nrows), sizeof(mzd_word*)));
    const std::uint8_t* source = data + headerSize;
    for (std::size_t w = 0; w < words; ++w)
        m->blocks[0].begin[w] = readLittleEndian<mzd_word>(source + w * sizeof(mzd_word));
    for (int i = 0; i < nrows; ++i)
        m->rows[i] = m->blocks[0].begin + static_cast<std::size_t>(i) * rowWords;
    *out = m;
    return 0;
}
