#pragma once

#include <cstdint>
#include <optional>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The packets of the secure-channel link as the token sees them: byte 0 the packet count in the
// first packet (0 in the others), byte 1 the sequence number from 1, then the message bytes.
Bytes::size_type constexpr frameSize = 20;
std::vector<Bytes> splitMessage(const Bytes& message);

class MessageAssembly {
public:
    // The whole message once its last packet came; a packet out of order starts over.
    std::optional<Bytes> add(const Bytes& packet);

private:
    Bytes data;
    int remaining = 0;
    int lastSequence = 0;
};
