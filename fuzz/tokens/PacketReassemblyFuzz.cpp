// SCTokenMessage::addPacket on a stream of packets, each a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "SCTokenMessage.h"

// Tracks how many data bytes the accepted packets should have added, counting the first two bytes
// of each accepted packet as framing that adds nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SCTokenMessage message;
    size_t carried = 0;
    for (size_t at = 0; at < size;) {
        const size_t length = data[at++];
        // The last packet is cut at the end of the input. For example, a length byte of 10 with 4
        // bytes left gives a 4-byte packet.
        const size_t end = at + length < size ? at + length : size;
        const std::vector<uint8_t> packet(data + at, data + end);
        at = end;
        const size_t before = message.getData().size();
        try {
            message.addPacket(packet);
            // carried grows only when addPacket returns without throwing.
            carried += packet.size() - 2;
        } catch (const std::out_of_range&) {
        } catch (const std::invalid_argument&) {
        }
        // A rejected packet must leave the data unchanged, an accepted one must add exactly its
        // size minus two, and the data never shrinks.
        if (message.getData().size() != carried || message.getData().size() < before)
            std::abort();
    }
    return 0;
}
