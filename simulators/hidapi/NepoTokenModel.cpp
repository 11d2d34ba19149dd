/*
 * Simulates a token that speaks in 64-byte reports. A message opens with an initial report: a
 * little-endian 32-bit channel, a command byte of 0x80 or more, a little-endian 16-bit length and
 * up to 57 payload bytes. Continuation reports follow, each with the channel, a sequence number
 * from 0 and up to 59 bytes. onReport reassembles requests, handle picks the answer (channel
 * assignment and echo on the broadcast channel, sync, or the SimulatedToken's reply to application
 * commands), and sendMessage splits answers back into reports for the Emitter. NepoFaults bends
 * each step.
 */
#include "NepoTokenModel.h"

#include <algorithm>

namespace hidsim {

namespace {

constexpr std::uint32_t broadcast = 0xFFFFFFFF;
constexpr std::size_t reportSize = 64;
// 64 minus 4 channel bytes, the command and 2 length bytes leaves 57. A continuation loses only
// the channel and sequence, leaving 59. A 120-byte payload takes 57, 59 and 4 bytes in three
// reports.
constexpr std::size_t firstChunk = reportSize - 7;
constexpr std::size_t laterChunk = reportSize - 5;

void putLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putField(Bytes& out, std::uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

NepoTokenModel::NepoTokenModel(std::shared_ptr<simtoken::SimulatedToken> token, std::uint32_t channel,
                               NepoFaults faults)
    : token(std::move(token)), assignedChannel(channel), faults(faults) {}

int NepoTokenModel::writeResult(std::size_t length) const {
    // A 65-byte write reports 64.
    return static_cast<int>(faults.shortWrite ? length - 1 : length);
}

void NepoTokenModel::onReport(const Bytes& report, Emitter& out) {
    // Shorter reports are dropped without an error reply.
    if (report.size() < reportSize)
        return;
    const std::uint32_t channel = static_cast<std::uint32_t>(report[0]) | static_cast<std::uint32_t>(report[1]) << 8 |
                                  static_cast<std::uint32_t>(report[2]) << 16 |
                                  static_cast<std::uint32_t>(report[3]) << 24;
    const std::uint8_t indicator = report[4];
    // A new initial report starts over, discarding any request still being collected.
    if (indicator >= 0x80) {
        collecting = true;
        requestChannel = channel;
        requestCommand = indicator;
        requestLength = static_cast<std::size_t>(report[5] | (report[6] << 8));
        nextSequence = 0;
        const std::size_t take = std::min(firstChunk, requestLength);
        requestPayload.assign(report.begin() + 7, report.begin() + 7 + static_cast<std::ptrdiff_t>(take));
        // Only application commands (0xC0 to 0xCF) long enough to need continuations get the early
        // error. Their full request is then collected but never answered.
        answeredEarly = faults.earlyError && (indicator & 0xF0) == 0xC0 && requestLength > firstChunk;
        if (answeredEarly)
            sendMessage(channel, 0xBF, *faults.earlyError, out);
    } else {
        // A continuation with no request started, on another channel, or out of order gets error 4
        // on its own channel and abandons the request.
        if (!collecting || channel != requestChannel || indicator != nextSequence) {
            collecting = false;
            sendError(channel, 4, out);
            return;
        }
        ++nextSequence;
        const std::size_t take = std::min(laterChunk, requestLength - requestPayload.size());
        requestPayload.insert(requestPayload.end(), report.begin() + 5,
                              report.begin() + 5 + static_cast<std::ptrdiff_t>(take));
    }
    // A request that fits in its initial report, or has length 0, completes here at once.
    if (requestPayload.size() == requestLength) {
        collecting = false;
        if (!answeredEarly)
            handle(requestChannel, requestCommand, requestPayload, out);
    }
}

void NepoTokenModel::handle(std::uint32_t channel, std::uint8_t command, const Bytes& payload, Emitter& out) {
    const simtoken::TokenScenario& scenario = token->scenario();
    if (command == 0x80 && channel == broadcast) {
        // The reply starts with up to 8 bytes of the request echoed back, then the assigned
        // channel and fields 1, 2 and 3. Field 3 has two bytes when the scenario is connected and
        // one byte otherwise. initPayloadLength then cuts the reply or pads it with zeros.
        Bytes reply(payload.begin(), payload.begin() + std::min<std::ptrdiff_t>(8, payload.size()));
        if (faults.wrongNonce && !reply.empty())
            reply[0] ^= 0xFF;
        putLittleEndian32(reply, assignedChannel);
        putField(reply, 1, Bytes(scenario.serial.begin(), scenario.serial.end()));
        putField(reply, 2, Bytes(scenario.name.begin(), scenario.name.end()));
        putField(reply, 3, scenario.connected ? Bytes{0x81, 0xC0} : Bytes{0x81});
        if (faults.initPayloadLength)
            reply.resize(static_cast<std::size_t>(*faults.initPayloadLength));
        sendMessage(broadcast, 0x80, reply, out);
        return;
    }
    if (command == 0x81 && channel == broadcast) {
        sendMessage(broadcast, 0x81, payload, out);
        return;
    }
    if (channel != assignedChannel) {
        sendError(channel, 1, out);
        return;
    }
    // Sync withdraws the unread reports of the latest reply and answers with syncError. Before any
    // reply, replyTag is 0, so nothing is withdrawn.
    if (command == 0xBC) {
        out.cancel(replyTag);
        sendError(channel, faults.syncError, out);
        return;
    }
    if ((command & 0xF0) != 0xC0) {
        sendError(channel, 1, out);
        return;
    }
    if (faults.errorReply) {
        sendError(channel, *faults.errorReply, out);
        return;
    }
    // The token is asked before the silent and hold checks, so it sees the request even when no
    // answer goes out.
    const Bytes reply = token->reply(payload);
    const simtoken::Faults& tokenFaults = token->scenario().faults;
    if (faults.silent || tokenFaults.holdUntilAbort)
        return;
    // A stray report is the channel followed by zeros, so it reads as continuation 0 with no
    // payload.
    Bytes stray;
    putLittleEndian32(stray, channel);
    stray.resize(reportSize, 0);
    const std::chrono::milliseconds delay(tokenFaults.lateReplyMs);
    // The stray report before the reply is neither delayed nor tagged, so a sync cannot withdraw
    // it. The trailing one shares the reply's delay and tag.
    if (faults.strayContinuation)
        out.report(stray);
    // Pre-increment gives each reply a fresh tag starting at 1, never the 0 that cancel ignores.
    sendMessage(channel, static_cast<std::uint8_t>(faults.replyCommand), reply, out, delay, ++replyTag);
    if (faults.trailingContinuation)
        out.report(stray, delay, replyTag);
}

void NepoTokenModel::sendMessage(std::uint32_t channel, std::uint8_t command, const Bytes& payload, Emitter& out,
                                 std::chrono::milliseconds delay, int tag) {
    Bytes first;
    putLittleEndian32(first, channel);
    first.push_back(command);
    first.push_back(static_cast<std::uint8_t>(payload.size()));
    first.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    std::size_t offset = std::min(firstChunk, payload.size());
    first.insert(first.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(offset));
    first.resize(reportSize, 0);
    out.report(first, delay, tag);
    for (std::uint8_t sequence = 0; offset < payload.size(); ++sequence) {
        Bytes next;
        putLittleEndian32(next, channel);
        // With badContinuation the numbers run 0, 2, 3 instead of 0, 1, 2.
        next.push_back(faults.badContinuation && sequence > 0 ? static_cast<std::uint8_t>(sequence + 1) : sequence);
        const std::size_t take = std::min(laterChunk, payload.size() - offset);
        next.insert(next.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                    payload.begin() + static_cast<std::ptrdiff_t>(offset + take));
        next.resize(reportSize, 0);
        out.report(next, delay, tag);
        offset += take;
    }
}

// Errors carry no delay and tag 0, so a sync never withdraws them.
void NepoTokenModel::sendError(std::uint32_t channel, int code, Emitter& out) {
    sendMessage(channel, 0xBF, Bytes{static_cast<std::uint8_t>(code)}, out);
}

}  // namespace hidsim
