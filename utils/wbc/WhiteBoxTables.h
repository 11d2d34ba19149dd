#pragma once

#include <cstddef>
#include <cstdint>

// One table of the program's read-only data.
struct EmbeddedTable {
    const std::uint8_t* data;
    std::size_t size;
};

// The twelve white-box tables and the masks of the two encoding tables, as
// produced by tools/keymaterial/gen_whitebox_tables.py for one AES-128 key.
struct WhiteBoxTableSet {
    EmbeddedTable initEn;        // _init_en: serialised 128 x 128 input mixing matrix
    EmbeddedTable inputNibbles;  // __tIA_is: input nibble encodings, masked
    EmbeddedTable firstRound;    // ____tIAs
    EmbeddedTable firstXor;      // _tIV_IAs
    EmbeddedTable roundsII;      // ____tIIs
    EmbeddedTable roundsIIXor;   // _tIV_IIs
    EmbeddedTable roundsIII;     // ___tIIIs
    EmbeddedTable roundsIIIXor;  // tIV_IIIs
    EmbeddedTable lastRound;     // ____tIBs
    EmbeddedTable lastXor;       // _tIV_IBs
    EmbeddedTable finaDe;        // _fina_de: serialised 128 x 128 output mixing matrix
    EmbeddedTable outputNibbles; // _tIB_osi: output nibble decodings, masked
    EmbeddedTable inputNibblesMask;
    EmbeddedTable outputNibblesMask;
};

// The tables of this build, made from its white-box key.
extern const WhiteBoxTableSet builtInWhiteBoxTables;
