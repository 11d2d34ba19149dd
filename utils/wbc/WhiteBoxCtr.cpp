/*
 * Runs AES-128 in counter mode on the white-box block function: each call builds working tables
 * from a table set, turns successive counter blocks into keystream and XORs it over the input.
 * whiteBoxCtrDecrypt applies the same transform with the build's own tables.
 */
#include "utils/wbc/WhiteBoxCtr.h"

#include "utils/wbc/WhiteBoxBlock.h"

#include <openssl/crypto.h>
#include <stdexcept>

namespace {

// Carries from the last byte toward byte 0, so an all-0xFF counter wraps to zero.
void incrementCounter(std::uint8_t counter[16])
{
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0)
            break;
}

}  // namespace

void whiteBoxCtrTransform(const WhiteBoxTableSet& set, const std::uint8_t* in, const std::uint8_t counter[16],
                          std::uint8_t* out, std::uint32_t length)
{
    if (length == 0)
        return;
    WhiteBoxWorkingTables tables;
    if (tables.build(set) != 0)
        throw std::runtime_error("white-box tables do not have their sizes");

    std::uint8_t block[16];
    std::uint8_t keystream[16];
    for (int i = 0; i < 16; ++i)
        block[i] = counter[i];
    for (std::uint64_t done = 0; done < length; done += 16) {
        whiteBoxEncryptBlock(block, keystream, tables);
        // Length 20 takes two blocks, and the second uses only 4 keystream bytes. Because done is
        // 64-bit, adding 16 cannot wrap near a length of 2^32.
        const std::uint64_t count = length - done < 16 ? length - done : 16;
        for (std::uint64_t i = 0; i < count; ++i)
            out[done + i] = in[done + i] ^ keystream[i];
        incrementCounter(block);
    }
    OPENSSL_cleanse(keystream, sizeof keystream);
    OPENSSL_cleanse(block, sizeof block);
}

void whiteBoxCtrDecrypt(const std::uint8_t* in, const std::uint8_t counter[16], std::uint8_t* out,
                        std::uint32_t length)
{
    whiteBoxCtrTransform(builtInWhiteBoxTables, in, counter, out, length);
}
