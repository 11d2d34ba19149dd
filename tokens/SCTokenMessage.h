#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Packet framing of secure-channel messages over links with small frames: byte 0 is the packet
// count in the first packet and 0 in later ones, byte 1 the sequence number from 1.
class SCTokenMessage {
public:
    // Packets of at most mtu bytes (mtu >= 3). Throws std::out_of_range "message too long" above
    // 255 packets; an empty message gives no packets.
    static std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& message, size_t mtu);

    // Takes the next received packet; true when the message is complete. Throws
    // std::out_of_range "packet too short" or std::invalid_argument "invalid packet", changing nothing.
    bool addPacket(const std::vector<uint8_t>& packet);
    std::vector<uint8_t> getData() const { return data; }

private:
    std::vector<uint8_t> data;
    uint8_t remaining = 0;
    uint8_t lastSequence = 0;
};
