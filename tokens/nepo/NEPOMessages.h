#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tokens/nepo/NEPOPacket.h"

namespace orvane::nepo {

constexpr std::uint8_t commandInit = 0x80;
constexpr std::uint8_t commandPing = 0x81;
constexpr std::uint8_t commandSync = 0xBC;
constexpr std::uint8_t commandError = 0xBF;
constexpr std::uint8_t commandApplication = 0xC0;

// Eight bytes from the process-wide nonce engine (8-bit independent bits over std::mt19937
// with its default seed), drawn under its lock.
std::vector<std::uint8_t> makeNonce();

// Init on the broadcast channel with a fresh nonce. As a reply, its payload is the nonce
// repeated, the assigned channel id and tagged fields: 1 serial, 2 name, 3 supported commands.
class NEPOInit : public NEPOTransaction {
public:
    NEPOInit();
    std::uint32_t channelId() const;
    std::string serial() const;
    std::string name() const;
    bool supportsCommand(std::uint8_t command) const;

private:
    std::vector<std::uint8_t> field(std::uint8_t tag) const;
};

class NEPOPing : public NEPOTransaction {
public:
    NEPOPing();
};

class NEPOSync : public NEPOTransaction {
public:
    explicit NEPOSync(std::uint32_t channel);
};

class NEPOApplication : public NEPOTransaction {
public:
    NEPOApplication(std::uint32_t channel, std::uint8_t applicationIndex);
    NEPOApplication(std::uint32_t channel, std::uint8_t applicationIndex, const std::vector<std::uint8_t>& payload);
};

// A reply only: one payload byte, the error code.
class NEPOError : public NEPOTransaction {
public:
    NEPOError();
    explicit NEPOError(std::uint32_t channel);
    // The last payload byte when it is 0 to 7 or 11; 255 for any other value or an empty payload.
    std::uint8_t errorCode() const;
};

}  // namespace orvane::nepo
