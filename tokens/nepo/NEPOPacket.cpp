/*
 * Builds NEPO messages as flat byte vectors, reads their header fields back, cuts a message into
 * fixed-size reports for sending and puts a received reply together from its reports. The
 * constructors write header and payload once; every accessor then reads message directly, falling
 * back to zero or empty when the bytes are too short. split sends the first report as a plain
 * slice of the message and wraps each later slice in a continuation header numbered from 0.
 * addReport reverses that: an initial report resets its state and fixes how many bytes are still
 * due, continuations must arrive in sequence, and the finished bytes replace message.
 */
#include "tokens/nepo/NEPOPacket.h"

#include <algorithm>
#include <stdexcept>

namespace orvane::nepo {

namespace {

// Continuation indicators run from 0 to 127, below the 0x80 that marks an initial command, so 128
// continuations is the most one message can have.
constexpr std::size_t maxContinuations = 128;
// Four channel bytes plus the command, plus two length bytes for an initial message.
constexpr std::size_t initialHeaderSize = 7;
constexpr std::size_t continuationHeaderSize = 5;

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

NEPOPacket::NEPOPacket(std::uint32_t channel, std::uint8_t command) : NEPOPacket(channel, command, {}) {}

NEPOPacket::NEPOPacket(std::uint32_t channel, std::uint8_t command, const std::vector<std::uint8_t>& payload) {
    message.reserve(initialHeaderSize + payload.size());
    appendLittleEndian32(message, channel);
    message.push_back(command);
    // A command below 0x80 is a continuation indicator and gets no length field; split relies on
    // this to build its 5-byte continuation headers.
    if (command >= 0x80) {
        message.push_back(static_cast<std::uint8_t>(payload.size()));
        message.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    }
    message.insert(message.end(), payload.begin(), payload.end());
}

std::size_t NEPOPacket::headerSize() const {
    return command() >= 0x80 ? initialHeaderSize : continuationHeaderSize;
}

std::uint32_t NEPOPacket::channel() const {
    std::uint32_t value = 0;
    // The bound on message.size() keeps a message shorter than four bytes from being read past its
    // end.
    for (int i = 0; i < 4 && static_cast<std::size_t>(i) < message.size(); ++i)
        value |= static_cast<std::uint32_t>(message[i]) << (8 * i);
    return value;
}

std::uint8_t NEPOPacket::command() const { return message.size() > 4 ? message[4] : 0; }

std::uint16_t NEPOPacket::payloadLength() const {
    if (command() < 0x80 || message.size() < initialHeaderSize)
        return 0;
    return static_cast<std::uint16_t>(message[5] | (message[6] << 8));
}

std::size_t NEPOPacket::payloadSize() const {
    const std::size_t header = headerSize();
    return message.size() > header ? message.size() - header : 0;
}

std::vector<std::uint8_t> NEPOPacket::payload() const {
    const std::size_t header = headerSize();
    if (message.size() <= header)
        return {};
    return std::vector<std::uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(header), message.end());
}

std::vector<std::vector<std::uint8_t>> NEPOPacket::split(std::size_t reportSize) const {
    std::vector<std::vector<std::uint8_t>> reports;
    // The first report is the start of the whole message, header included, zero-padded to
    // reportSize; with reportSize 64 and a 150-byte message it takes bytes 0 to 63.
    const std::size_t first = std::min(reportSize, message.size());
    reports.emplace_back(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(first));
    reports.back().resize(reportSize, 0);

    // Each continuation carries reportSize minus 5 bytes: in the example, 59 bytes from offset 64,
    // then the last 27 bytes padded to 59, giving three reports in all.
    const std::size_t chunk = reportSize - continuationHeaderSize;
    std::size_t offset = first;
    std::size_t continuations = 0;
    while (offset < message.size()) {
        if (continuations == maxContinuations)
            throw std::out_of_range("Indicator range exceeded.");
        const std::size_t take = std::min(chunk, message.size() - offset);
        std::vector<std::uint8_t> data(message.begin() + static_cast<std::ptrdiff_t>(offset),
                                       message.begin() + static_cast<std::ptrdiff_t>(offset + take));
        data.resize(chunk, 0);
        // The slice becomes a packet whose command is the sequence number, so it gets the 5-byte
        // header on the same channel.
        reports.push_back(NEPOPacket(channel(), static_cast<std::uint8_t>(continuations), data).bytes());
        offset += take;
        ++continuations;
    }
    return reports;
}

NEPOTransaction::NEPOTransaction(std::uint32_t channel, std::uint8_t command) : NEPOPacket(channel, command) {}

NEPOTransaction::NEPOTransaction(std::uint32_t channel, std::uint8_t command,
                                 const std::vector<std::uint8_t>& payload)
    : NEPOPacket(channel, command, payload) {}

bool NEPOTransaction::addReport(const std::uint8_t* report, std::size_t reportSize) {
    const std::uint8_t indicator = report[4];
    std::size_t appended = 0;
    if (indicator >= 0x80) {
        reassembly.clear();
        // remaining counts the whole message, header included: a payload length of 100 means 107
        // bytes, of which a 64-byte report supplies 64, leaving 43.
        remaining = static_cast<std::size_t>(report[5] | (report[6] << 8)) + initialHeaderSize;
        expectedSequence = 0;
        // The min keeps the zero padding of a short final report out of the message.
        appended = std::min(reportSize, remaining);
        reassembly.insert(reassembly.end(), report, report + appended);
    } else {
        if (reassembly.empty() || remaining == 0)
            throw std::out_of_range("Continuation packet without initial packet.");
        // Continuations must follow 0, 1, 2 after each initial report; only an initial report
        // resets the counter.
        const std::uint8_t expected = expectedSequence++;
        if (indicator != expected)
            throw std::out_of_range("Unexpected packet indicator.");
        // Only bytes after the 5-byte header count, capped by what is still due: in the example
        // the next report adds 43 and completes the reply.
        appended = std::min(reportSize - continuationHeaderSize, remaining);
        reassembly.insert(reassembly.end(), report + continuationHeaderSize,
                          report + continuationHeaderSize + appended);
    }
    remaining -= appended;
    if (remaining != 0)
        return false;
    // The swap hands the assembled bytes to message so the accessors now read the reply; the old
    // bytes go into reassembly and are cleared.
    message.swap(reassembly);
    reassembly.clear();
    return true;
}

}  // namespace orvane::nepo
