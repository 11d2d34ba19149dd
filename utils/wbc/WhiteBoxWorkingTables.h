#pragma once

#include "utils/wbc/WhiteBoxTables.h"
#include "utils/wbc/mzd.h"

#include <cstdint>
#include <memory>

// Nibble codes per state byte: [row][column][0 high, 1 low][nibble].
struct NibbleCodes {
    std::uint8_t v[4][4][2][16];
};
// A nibble table: 256 four-bit entries, two to a byte (see nibbleEntry).
using NibbleTable = std::uint8_t[128];
// One XOR stage: the high and the low nibble table.
using XorStage = NibbleTable[2];

// Per state byte and input value, 16 output bytes (one to every state byte).
struct FullRoundTable {
    std::uint8_t v[4][4][256][16];
};
// Per output state byte, 15 XOR stages.
struct FullXorTable {
    XorStage v[4][4][15];
};
// Per round, state byte and input value, 4 output bytes (to its column).
struct ColumnRoundTable {
    std::uint8_t v[9][4][4][256][4];
};
// Per round and output state byte, 3 XOR stages.
struct ColumnXorTable {
    XorStage v[9][4][4][3];
};

// The white-box tables in working form, built afresh for each transform.
class WhiteBoxWorkingTables {
public:
    WhiteBoxWorkingTables() = default;
    ~WhiteBoxWorkingTables();
    WhiteBoxWorkingTables(const WhiteBoxWorkingTables&) = delete;
    WhiteBoxWorkingTables& operator=(const WhiteBoxWorkingTables&) = delete;

    // Loads both matrices and copies the ten byte tables. Returns 0, or
    // mzd_wrong_size when a table's size does not match its shape.
    int build(const WhiteBoxTableSet& set);

    mzd_t* inputMatrix = nullptr;
    mzd_t* outputMatrix = nullptr;
    std::unique_ptr<NibbleCodes> inputNibbles;  // masked
    std::unique_ptr<FullRoundTable> firstRound;
    std::unique_ptr<FullXorTable> firstXor;
    std::unique_ptr<ColumnRoundTable> roundsII;
    std::unique_ptr<ColumnXorTable> roundsIIXor;
    std::unique_ptr<ColumnRoundTable> roundsIII;
    std::unique_ptr<ColumnXorTable> roundsIIIXor;
    std::unique_ptr<FullRoundTable> lastRound;
    std::unique_ptr<FullXorTable> lastXor;
    std::unique_ptr<NibbleCodes> outputNibbles;  // masked
    const std::uint8_t* inputNibblesMask = nullptr;
    const std::uint8_t* outputNibblesMask = nullptr;
};

// Entry e of a nibble table: the low nibble of byte e when e < 128, otherwise
// the high nibble of byte e - 128.
inline std::uint8_t nibbleEntry(const NibbleTable& table, unsigned e)
{
    return e < 128 ? table[e] & 0x0F : table[e - 128] >> 4;
}
