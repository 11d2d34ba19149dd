/*
 * Implements SCToken over gattwyn. enumerate lists the library's devices as tokens addressed by
 * index. transmit frames a request into 20-byte packets inside one library transaction and gathers
 * the answer's packets until the message is complete. abort interrupts that wait from another
 * thread. abortRequested, set by abort and cleared at the start of each transmit, tells an aborted
 * receive from a timed-out one.
 */
#include "SCTokenBLE.h"

#include "SCTokenMessage.h"
#include "platform/blegate/BleTransportGate.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

constexpr size_t frameSize = 20;
constexpr int32_t nothingReceived = -102;

using Error = SCToken::ErrorException;

const BleTransport& loadedTransport() {
    const BleTransport* transport = loadBleTransport();
    if (!transport) throw Error(-101);
    return *transport;
}

// A non-positive count gives an empty string, and a count larger than the buffer is cut to its 20
// bytes.
std::string readText(decltype(&SCT_GetDeviceName) read, uint32_t index) {
    char buffer[frameSize];
    int32_t count = read(static_cast<int32_t>(index), buffer, sizeof buffer);
    if (count <= 0) return {};
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(count), sizeof buffer));
}

// Ends the library's transaction on every way out of transmit, even after a failed begin.
class TransactionEnd {
public:
    TransactionEnd(const BleTransport& transport, uint32_t index) : transport(transport), index(index) {}
    ~TransactionEnd() { transport.endTransaction(index); }
    TransactionEnd(const TransactionEnd&) = delete;
    TransactionEnd& operator=(const TransactionEnd&) = delete;

private:
    const BleTransport& transport;
    uint32_t index;
};

}  // namespace

std::vector<std::shared_ptr<SCToken>> SCTokenBLE::enumerate() {
    if (!platform::isBleTransportSupported()) return {};
    const BleTransport* transport = loadBleTransport();
    if (!transport) return {};
    int32_t count = transport->initDeviceList();
    std::vector<std::shared_ptr<SCToken>> tokens;
    for (int32_t index = 0; index < count; ++index)
        tokens.push_back(std::make_shared<SCTokenBLE>(static_cast<uint32_t>(index)));
    return tokens;
}

SCTokenBLE::SCTokenBLE(uint32_t index) : transport(loadedTransport()), index(index) {
    name = readText(transport.getDeviceName, index);
    serialNumber = readText(transport.getDeviceSerial, index);
}

std::vector<uint8_t> SCTokenBLE::transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) {
    // Cleared first, so an abort left over from an earlier exchange cannot make this exchange's
    // time-out look like an abort.
    abortRequested = false;
    std::optional<SCTokenMessage> message;
    int32_t begun = transport.beginTransaction(index);
    // Made right after begin and before its result is tested, so endTransaction runs even when
    // begin fails.
    TransactionEnd end(transport, index);
    if (begun == 0) message.emplace();
    if (!message) throw Error(-101);

    std::vector<std::vector<uint8_t>> frames;
    try {
        // With 20-byte frames only the 255-packet limit can fail, which means a request above 4590
        // bytes.
        frames = SCTokenMessage::split(request, frameSize);
    } catch (const std::out_of_range&) {
        throw Error(-109);
    }
    for (const std::vector<uint8_t>& frame : frames) {
        int32_t written = transport.sendData(index, frame.data(), static_cast<uint32_t>(frame.size()));
        if (written < 0) throw Error(written);
        if (static_cast<size_t>(written) != frame.size()) throw Error(-101);
    }

    using std::chrono::steady_clock;
    const auto sent = steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - sent); };
    for (;;) {
        if (elapsed() >= timeout) throw Error(-103);
        // The rest of the time-out is passed to each receive, clamped to int32; for example, after
        // 1200 of 5000 ms the call may wait 3800.
        auto left = std::min<std::chrono::milliseconds::rep>((timeout - elapsed()).count(), INT32_MAX);
        uint8_t buffer[frameSize];
        int32_t received = transport.recvData(static_cast<int32_t>(index), buffer, sizeof buffer,
                                              static_cast<int32_t>(left));
        if (received == 0) continue;
        if (received < 0) {
            // The library reports a time-out like an abort; without an abort it is a time-out.
            if (received == nothingReceived && !abortRequested && elapsed() >= timeout) throw Error(-103);
            throw Error(received);
        }
        try {
            // Only what fits the buffer is passed on. A bad sequence or an unexpected first packet
            // becomes -110, and a packet under 3 bytes becomes -111.
            if (message->addPacket(std::vector<uint8_t>(buffer, buffer + std::min<size_t>(received, sizeof buffer))))
                break;
        } catch (const std::invalid_argument&) {
            throw Error(-110);
        } catch (const std::out_of_range&) {
            throw Error(-111);
        }
    }
    return message->getData();
}

void SCTokenBLE::ping() {
    int32_t result = transport.ping(index);
    if (result < 0) throw Error(result);
}

void SCTokenBLE::abort() {
    // try_to_lock makes a second concurrent abort fail with -100 instead of waiting. The flag is
    // set before the library call so that the interrupted receive keeps the library's code.
    std::unique_lock<std::mutex> running(abortMutex, std::try_to_lock);
    if (!running.owns_lock()) throw Error(-100);
    abortRequested = true;
    int32_t result = transport.abort(index);
    if (result < 0) throw Error(result);
}
