/*
 * Builds the NEPO transaction kinds on NEPOTransaction, each a channel, a command byte and an
 * optional payload, and reads the fields of an init answer and the code of an error message from a
 * payload. Init and ping use the broadcast channel, sync and application a given channel, and
 * error either one.
 */
#include "tokens/nepo/NEPOMessages.h"

#include <cstddef>
#include <mutex>
#include <random>

namespace orvane::nepo {

namespace {

constexpr std::size_t nonceSize = 8;
constexpr std::size_t initFieldsOffset = 12;

}  // namespace

std::vector<std::uint8_t> makeNonce() {
    // One engine serves the whole process, guarded by a mutex because each call changes its state.
    // Each call of the 8-bit engine yields one byte.
    static std::mutex engineMutex;
    static std::independent_bits_engine<std::mt19937, 8, std::uint32_t> engine;
    std::lock_guard<std::mutex> lock(engineMutex);
    std::vector<std::uint8_t> nonce(nonceSize);
    for (auto& byte : nonce)
        byte = static_cast<std::uint8_t>(engine());
    return nonce;
}

NEPOInit::NEPOInit() : NEPOTransaction(broadcastChannel, commandInit, makeNonce()) {}

// Bytes 8 to 11 of the payload, least significant first; 0 when the payload is shorter than 12
// bytes.
std::uint32_t NEPOInit::channelId() const {
    const std::vector<std::uint8_t> data = payload();
    if (data.size() < initFieldsOffset)
        return 0;
    return static_cast<std::uint32_t>(data[8]) | static_cast<std::uint32_t>(data[9]) << 8 |
           static_cast<std::uint32_t>(data[10]) << 16 | static_cast<std::uint32_t>(data[11]) << 24;
}

std::vector<std::uint8_t> NEPOInit::field(std::uint8_t tag) const {
    const std::vector<std::uint8_t> data = payload();
    // Tag-length-value fields start at offset 12: one tag byte, one length byte, then the value.
    // For example, 01 03 41 42 43 gives field(1) the three bytes 41 42 43. The first matching tag
    // wins, and a truncated field ends the search with an empty result.
    std::size_t pos = initFieldsOffset;
    while (pos + 2 <= data.size()) {
        const std::uint8_t fieldTag = data[pos];
        const std::size_t length = data[pos + 1];
        pos += 2;
        if (pos + length > data.size())
            return {};
        if (fieldTag == tag)
            return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                             data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    return {};
}

std::string NEPOInit::serial() const {
    const std::vector<std::uint8_t> value = field(1);
    return std::string(value.begin(), value.end());
}

std::string NEPOInit::name() const {
    const std::vector<std::uint8_t> value = field(2);
    return std::string(value.begin(), value.end());
}

bool NEPOInit::supportsCommand(std::uint8_t command) const {
    for (std::uint8_t listed : field(3))
        if (listed == command)
            return true;
    return false;
}

NEPOPing::NEPOPing() : NEPOTransaction(broadcastChannel, commandPing) {}

NEPOSync::NEPOSync(std::uint32_t channel) : NEPOTransaction(channel, commandSync) {}

NEPOApplication::NEPOApplication(std::uint32_t channel, std::uint8_t applicationIndex)
    : NEPOTransaction(channel, static_cast<std::uint8_t>(commandApplication | (applicationIndex & 0x0F))) {}

NEPOApplication::NEPOApplication(std::uint32_t channel, std::uint8_t applicationIndex,
                                 const std::vector<std::uint8_t>& payload)
    : NEPOTransaction(channel, static_cast<std::uint8_t>(commandApplication | (applicationIndex & 0x0F)), payload) {}

NEPOError::NEPOError() : NEPOTransaction(broadcastChannel, commandError) {}

NEPOError::NEPOError(std::uint32_t channel) : NEPOTransaction(channel, commandError) {}

std::uint8_t NEPOError::errorCode() const {
    const std::vector<std::uint8_t> data = payload();
    if (data.empty())
        return 255;
    // Only codes 0 to 7 and 11 are kept; an empty payload or any other last byte gives 255.
    const std::uint8_t code = data.back();
    return code <= 7 || code == 11 ? code : 255;
}

}  // namespace orvane::nepo
