/*
 * Splits a message into numbered packets and joins received packets back together. One object
 * gathers one message, since data is never cleared.
 */
#include "SCTokenMessage.h"

#include <algorithm>
#include <stdexcept>

std::vector<std::vector<uint8_t>> SCTokenMessage::split(const std::vector<uint8_t>& message, size_t mtu) {
    if (mtu < 3)
        throw std::invalid_argument("mtu too small");
    // Two bytes of each packet are framing. For example, 40 bytes at mtu 20 give chunks of 18, so
    // the packets are [3,1,+18], [0,2,+18] and [0,3,+4].
    const size_t chunk = mtu - 2;
    if (message.size() > 255 * chunk)
        throw std::out_of_range("message too long");
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < message.size(); at += chunk) {
        std::vector<uint8_t> packet{0, static_cast<uint8_t>(packets.size() + 1)};
        const size_t end = std::min(message.size(), at + chunk);
        packet.insert(packet.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                      message.begin() + static_cast<std::ptrdiff_t>(end));
        packets.push_back(std::move(packet));
    }
    // The count is known only after the loop, and the 255-packet limit keeps it within its byte.
    if (!packets.empty())
        packets.front()[0] = static_cast<uint8_t>(packets.size());
    return packets;
}

bool SCTokenMessage::addPacket(const std::vector<uint8_t>& packet) {
    if (packet.size() < 3)
        throw std::out_of_range("packet too short");
    const uint8_t count = packet[0];
    const uint8_t sequence = packet[1];
    // A first packet is refused while a message is still open. Its own sequence byte is not
    // checked, and a count of 1 completes the message at once.
    if (count != 0) {
        if (remaining != 0)
            throw std::invalid_argument("invalid packet");
        remaining = static_cast<uint8_t>(count - 1);
    } else {
        if (remaining == 0 || sequence != static_cast<uint8_t>(lastSequence + 1))
            throw std::invalid_argument("invalid packet");
        --remaining;
    }
    lastSequence = sequence;
    data.insert(data.end(), packet.begin() + 2, packet.end());
    return remaining == 0;
}
