/*
 * Decrypts configuration fields. Each field's Base64 text carries a 16-byte initial counter
 * followed by AES-128-CTR ciphertext. That ciphertext is decrypted either by the white-box routine
 * or by OpenSSL with a key gathered from the build's key tables. Intermediate bytes live in
 * SecretBuffer objects, so they are wiped when the call ends, even when it throws.
 */
#include "config/FieldCipher.h"

#include "config/Base64.h"
#include "config/BuiltInKeys.h"
#include "config/ConfigErrors.h"
#include "config/SecretBuffer.h"
#include "utils/wbc/WhiteBoxCtr.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>

namespace {

constexpr std::size_t counterSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Adds blocks to the 128-bit big-endian counter, carrying leftwards from byte 15. Example: last
// two bytes 0x00 0xFF plus 1 give 0x01 0x00. A carry out of byte 0 is dropped.
void advanceCounter(std::uint8_t counter[16], std::uint64_t blocks)
{
    for (int i = 15; i >= 0 && blocks != 0; --i) {
        const std::uint64_t sum = counter[i] + (blocks & 0xFF);
        counter[i] = static_cast<std::uint8_t>(sum);
        blocks = (blocks >> 8) + (sum >> 8);
    }
}

}  // namespace

void decryptCtrWithFieldKey(const std::uint8_t* in, std::uint8_t counter[16], std::uint8_t* out,
                            std::uint32_t length)
{
    SecretBuffer key(16);
    // Each key byte is taken from the table through an index, wrapped by the table size.
    for (int i = 0; i < 16; ++i)
        key.data()[i] = fieldKeyBytes[fieldKeyIndices[i] % fieldKeyBytesSize];

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), counter) != 1)
        throw std::runtime_error("AES-128-CTR set-up failed");
    // Counter mode keeps no state beyond the counter: feed bounded pieces.
    constexpr std::uint32_t piece = 1u << 30;
    // Pieces of at most 2^30 bytes keep each count within int, which EVP_EncryptUpdate takes.
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t count = length - done < piece ? length - done : piece;
        if (EVP_EncryptUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(count)) != 1)
            throw std::runtime_error("AES-128-CTR failed");
        done += count;
    }
    // Example: length 20 uses (20 + 15) / 16 = 2 keystream blocks, so the counter moves on by 2.
    advanceCounter(counter, (static_cast<std::uint64_t>(length) + 15) / 16);
}

void decryptConfigField(const std::string& base64Text, bool whiteBox, char* out)
{
    SecretBuffer decoded(base64Text.size() + 1);
    std::size_t n = 0;
    if (base64Decode(base64Text.c_str(), decoded.data(), &n) != 0 || n < counterSize)
        throw MalformedConfigError("field does not decode");

    std::uint8_t counter[counterSize];
    std::memcpy(counter, decoded.data(), counterSize);
    const auto length = static_cast<std::uint32_t>(n - counterSize);
    SecretBuffer plain(length + 1);
    if (whiteBox)
        whiteBoxCtrDecrypt(decoded.data() + counterSize, counter, plain.data(), length);
    else
        decryptCtrWithFieldKey(decoded.data() + counterSize, counter, plain.data(), length);

    std::memset(out, 0, length + 1);
    std::memcpy(out, plain.data(), length);
}
