#include "utils/wbc/WhiteBoxBlock.h"

#include <openssl/crypto.h>

// The state is s[4r + c] for row r and column c. An XOR stage combines a =
// the contribution being added (high nibbles index the high table as
// a * 16 + b) with b = the running value.

namespace {

using State = std::uint8_t[16];

void unmask(const NibbleCodes& masked, const std::uint8_t* mask, NibbleCodes& out)
{
    const std::uint8_t* in = &masked.v[0][0][0][0];
    std::uint8_t* plain = &out.v[0][0][0][0];
    for (unsigned i = 0; i < sizeof(NibbleCodes); ++i)
        plain[i] = in[i] ^ mask[i];
}

std::uint8_t applyNibbles(const NibbleCodes& codes, int p, std::uint8_t x)
{
    const auto& pair = codes.v[p / 4][p % 4];
    return static_cast<std::uint8_t>(pair[0][x >> 4] << 4 | pair[1][x & 0x0F]);
}

std::uint8_t combine(std::uint8_t a, std::uint8_t b, const XorStage& stage)
{
    const std::uint8_t high = nibbleEntry(stage[0], (a >> 4) * 16u + (b >> 4));
    const std::uint8_t low = nibbleEntry(stage[1], (a & 0x0Fu) * 16u + (b & 0x0Fu));
    return static_cast<std::uint8_t>(high << 4 | low);
}

void shiftRows(State& s)
{
    State shifted;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            shifted[4 * r + c] = s[4 * r + (c + r) % 4];
    for (int i = 0; i < 16; ++i)
        s[i] = shifted[i];
}

// Every state byte contributes to all 16; each output folds its 16
// contributions: the last first, then stages 14 down to 0.
void fullRound(State& s, const FullRoundTable& table, const FullXorTable& xors)
{
    const std::uint8_t* contribution[16];
    for (int p = 0; p < 16; ++p)
        contribution[p] = table.v[p / 4][p % 4][s[p]];
    for (int q = 0; q < 16; ++q) {
        std::uint8_t value = contribution[15][q];
        for (int k = 14; k >= 0; --k)
            value = combine(contribution[k][q], value, xors.v[q / 4][q % 4][k]);
        s[q] = value;
    }
}

// Every state byte contributes to the four of its column; output (k, c) folds
// the contributions of rows 3, then 2, 1, 0.
void columnRound(State& s, const std::uint8_t (&table)[4][4][256][4], const XorStage (&xors)[4][4][3])
{
    const std::uint8_t* contribution[16];
    for (int p = 0; p < 16; ++p)
        contribution[p] = table[p / 4][p % 4][s[p]];
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) {
            std::uint8_t value = contribution[12 + c][k];
            for (int j = 2; j >= 0; --j)
                value = combine(contribution[4 * j + c][k], value, xors[k][c][j]);
            s[4 * k + c] = value;
        }
}

}  // namespace

void whiteBoxEncryptBlock(const std::uint8_t block[16], std::uint8_t keystream[16],
                          const WhiteBoxWorkingTables& tables)
{
    NibbleCodes inputCodes;
    NibbleCodes outputCodes;
    unmask(*tables.inputNibbles, tables.inputNibblesMask, inputCodes);
    unmask(*tables.outputNibbles, tables.outputNibblesMask, outputCodes);

    State t;
    State u;
    State s;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t[4 * r + c] = block[4 * c + r];
    mzd_mul_bytes(tables.inputMatrix, t, u);
    for (int p = 0; p < 16; ++p)
        s[p] = applyNibbles(inputCodes, p, u[p]);

    fullRound(s, *tables.firstRound, *tables.firstXor);
    for (int i = 0; i < 9; ++i) {
        shiftRows(s);
        columnRound(s, tables.roundsII->v[i], tables.roundsIIXor->v[i]);
        columnRound(s, tables.roundsIII->v[i], tables.roundsIIIXor->v[i]);
    }
    shiftRows(s);
    fullRound(s, *tables.lastRound, *tables.lastXor);

    for (int p = 0; p < 16; ++p)
        t[p] = applyNibbles(outputCodes, p, s[p]);
    mzd_mul_bytes(tables.outputMatrix, t, u);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            keystream[4 * c + r] = u[4 * r + c];

    OPENSSL_cleanse(&inputCodes, sizeof inputCodes);
    OPENSSL_cleanse(&outputCodes, sizeof outputCodes);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(s, sizeof s);
}
