/*
 * Computes the WebSocket handshake's accept value with OpenSSL by appending a fixed suffix to the
 * client key, taking its SHA-1 once and Base64-encoding the 20-byte digest.
 */
#include "core/websocket/AcceptKey.h"

#include <openssl/evp.h>

namespace websocket {

std::string sha1Digest(const std::string& bytes, int rounds) {
    std::string digest = bytes;
    // With zero rounds the input comes back unchanged.
    for (int i = 0; i < rounds; ++i) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int outLength = 0;
        // A failed digest returns an empty string, which base64Encode turns into another empty
        // string.
        if (EVP_Digest(digest.data(), digest.size(), out, &outLength, EVP_sha1(), nullptr) != 1) return {};
        digest.assign(reinterpret_cast<const char*>(out), outLength);
    }
    return digest;
}

std::string base64Encode(const std::string& bytes) {
    // Every 3 input bytes become 4 characters, rounded up, plus one byte for the NUL that
    // EVP_EncodeBlock writes. For example, 20 bytes take 4*7+1 = 29 bytes, and the result is
    // resized to the 28 characters written.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    if (written < 0) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string acceptValue(const std::string& key) {
    return base64Encode(sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", 1));
}

}  // namespace websocket
