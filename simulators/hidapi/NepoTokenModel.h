#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "HidBus.h"
#include "SimulatedToken.h"

namespace hidsim {

// Ways the NEPO token misbehaves.
struct NepoFaults {
    bool wrongNonce = false;                // the init reply carries another nonce
    std::optional<int> initPayloadLength;   // the init reply's payload cut to this length
    bool badContinuation = false;           // reply continuations numbered 0, 2, 3 ...
    bool strayContinuation = false;         // a continuation report before each reply
    bool trailingContinuation = false;      // a continuation report after each reply
    bool silent = false;                    // no reply to application requests
    bool shortWrite = false;                // hid_write reports one byte less than given
    std::optional<int> errorReply;          // answer application requests with this error code
    int syncError = 7;                      // error code answering a sync
    int replyCommand = 0xC0;                // command of application replies
    std::optional<Bytes> earlyError;        // error payload sent on the first report of a long request
};

// A secure-channel token on the NEPO HID packet protocol: 64-byte reports, init on the
// broadcast channel, application messages answered by the simulated token, sync that cancels.
class NepoTokenModel : public DeviceModel {
public:
    NepoTokenModel(std::shared_ptr<simtoken::SimulatedToken> token, std::uint32_t channel, NepoFaults faults);
    void onReport(const Bytes& report, Emitter& out) override;
    int writeResult(std::size_t length) const override;

private:
    void handle(std::uint32_t channel, std::uint8_t command, const Bytes& payload, Emitter& out);
    void sendMessage(std::uint32_t channel, std::uint8_t command, const Bytes& payload, Emitter& out,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0), int tag = 0);
    void sendError(std::uint32_t channel, int code, Emitter& out);

    std::shared_ptr<simtoken::SimulatedToken> token;
    const std::uint32_t assignedChannel;
    const NepoFaults faults;

    // The request being put together from its reports.
    bool collecting = false;
    std::uint32_t requestChannel = 0;
    std::uint8_t requestCommand = 0;
    std::size_t requestLength = 0;
    std::uint8_t nextSequence = 0;
    Bytes requestPayload;
    bool answeredEarly = false;
    int replyTag = 0;
};

}  // namespace hidsim
