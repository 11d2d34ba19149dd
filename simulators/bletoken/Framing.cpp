/*
 * splitMessage cuts a message into packets of at most frameSize bytes, each with a two-byte
 * header. MessageAssembly joins incoming packets back into a message, checking count and sequence
 * as it goes.
 */
#include "Framing.h"

#include <algorithm>

std::vector<Bytes> splitMessage(const Bytes& message) {
    const size_t chunk = frameSize - 2;
    std::vector<Bytes> packets;
    // A 40-byte message gives [3,1 + 18 bytes], [0,2 + 18 bytes] and [0,3 + 4 bytes]; an empty
    // message gives no packets.
    for (size_t offset = 0; offset < message.size(); offset += chunk) {
        Bytes packet{0, static_cast<uint8_t>(packets.size() + 1)};
        auto end = message.begin() + static_cast<std::ptrdiff_t>(std::min(message.size(), offset + chunk));
        packet.insert(packet.end(), message.begin() + static_cast<std::ptrdiff_t>(offset), end);
        packets.push_back(packet);
    }
    if (!packets.empty()) packets.front()[0] = static_cast<uint8_t>(packets.size());
    return packets;
}

std::optional<Bytes> MessageAssembly::add(const Bytes& packet) {
    // Packets under 3 bytes are ignored and leave the partial message untouched.
    if (packet.size() < 3) return std::nullopt;
    if (packet[0] != 0) {
        data.clear();
        // A count of 1 leaves remaining at 0, so a single-packet message is returned at once.
        remaining = packet[0] - 1;
    } else if (remaining == 0 || packet[1] != lastSequence + 1) {
        data.clear();
        remaining = 0;
        return std::nullopt;
    } else {
        --remaining;
    }
    lastSequence = packet[1];
    data.insert(data.end(), packet.begin() + 2, packet.end());
    if (remaining > 0) return std::nullopt;
    Bytes message;
    message.swap(data);
    return message;
}
