#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::nepo {

constexpr std::uint32_t broadcastChannel = 0xFFFFFFFF;
constexpr std::size_t nepoReportSize = 64;

// The bytes of one whole NEPO message: channel id (4 bytes, little-endian), command, and for
// commands of 0x80 or more the payload length (2 bytes, little-endian); then the payload.
// A command below 0x80 has no length field: the shape of a continuation report.
class NEPOPacket {
public:
    NEPOPacket(std::uint32_t channel, std::uint8_t command);
    NEPOPacket(std::uint32_t channel, std::uint8_t command, const std::vector<std::uint8_t>& payload);

    std::uint32_t channel() const;
    std::uint8_t command() const;
    // The length field; 0 for a message without one.
    std::uint16_t payloadLength() const;
    std::vector<std::uint8_t> payload() const;
    std::size_t payloadSize() const;
    const std::vector<std::uint8_t>& bytes() const { return message; }

    // The message cut into reports of reportSize bytes: one initial report and up to 128
    // continuation reports. Throws std::out_of_range "Indicator range exceeded." beyond that.
    std::vector<std::vector<std::uint8_t>> split(std::size_t reportSize = nepoReportSize) const;

protected:
    std::size_t headerSize() const;
    std::vector<std::uint8_t> message;
};

// A message that takes part in a transaction; a reply is put together from its reports here.
class NEPOTransaction : public NEPOPacket {
public:
    NEPOTransaction(std::uint32_t channel, std::uint8_t command);
    NEPOTransaction(std::uint32_t channel, std::uint8_t command, const std::vector<std::uint8_t>& payload);
    virtual ~NEPOTransaction() = default;

    // Takes one received report of reportSize bytes; true when the reply is complete, its
    // message bytes then replace this message's. Throws std::out_of_range
    // "Continuation packet without initial packet." or "Unexpected packet indicator.".
    bool addReport(const std::uint8_t* report, std::size_t reportSize = nepoReportSize);

private:
    std::size_t remaining = 0;
    std::uint8_t expectedSequence = 0;
    std::vector<std::uint8_t> reassembly;
};

}  // namespace orvane::nepo
