/*
 * Draws an 8-byte nonce. Eight bytes from std::random_device, packed big-endian, are mixed into
 * OpenSSL's pool with RAND_seed, then RAND_bytes fills the buffer.
 */
#include "SecureChannelMessage.h"

#include <openssl/rand.h>

#include <random>

bool generateNonce(ByteBuffer& nonce) {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> draw;
    uint8_t seed[8];
    for (int half = 0; half < 2; ++half) {
        const uint32_t value = draw(device);
        for (int i = 0; i < 4; ++i)
            seed[half * 4 + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
    }
    RAND_seed(seed, sizeof seed);
    if (nonce.capacity() < 8)
        nonce.reserve(8, false);
    // Capacity is checked again after reserve, and any failure leaves the buffer empty.
    if (nonce.capacity() < 8 || RAND_bytes(nonce.data(), 8) != 1) {
        nonce.setSize(0);
        return false;
    }
    nonce.setSize(8);
    return true;
}
