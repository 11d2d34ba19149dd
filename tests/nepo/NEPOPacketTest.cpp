/*
 * Checks how NEPO messages are framed into 64-byte reports and rebuilt from them. Each report
 * starts with the channel as four little-endian bytes and an indicator byte; the initial report
 * adds a two-byte little-endian payload length, and each continuation carries a sequence number
 * instead. split cuts a message into reports, and addReport feeds them back into a fresh message
 * until it is complete. NEPOInit and NEPOError are then checked on the fields they read from their
 * replies.
 */
#include "tokens/nepo/NEPOMessages.h"
#include "tokens/nepo/NEPOPacket.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvane::nepo;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds a continuation header: channel bytes low first, then the sequence number.
Bytes header(std::uint32_t channel, std::uint8_t indicator) {
    return {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(channel >> 8),
            static_cast<std::uint8_t>(channel >> 16), static_cast<std::uint8_t>(channel >> 24), indicator};
}

// Byte i is i * 7 + 1 modulo 256, so that a misplaced byte breaks a comparison; index 37 gives
// 260, stored as 4.
Bytes numbered(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// Reassembles the reports into a fresh reply; true when the last one completed it.
bool reassemble(NEPOTransaction& reply, const std::vector<Bytes>& reports) {
    // Only the last report's result is kept.
    bool complete = false;
    for (const Bytes& report : reports)
        complete = reply.addReport(report.data());
    return complete;
}

}  // namespace

TEST(NEPOPacket, PingIsOneReportOfHeaderAndZeros) {
    const std::vector<Bytes> reports = NEPOPing().split();
    ASSERT_EQ(reports.size(), 1u);
    Bytes expected{0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00, 0x00};
    expected.resize(64, 0);
    EXPECT_EQ(reports[0], expected);
}

TEST(NEPOPacket, LengthFieldIsLittleEndianAndOnlyForInitialCommands) {
    // Channel 0x12345678 is written as 78 56 34 12, then the indicator C0, then length 0x0123 as
    // 23 01.
    const NEPOApplication message(0x12345678, 0, numbered(0x0123));
    EXPECT_EQ(Bytes(message.bytes().begin(), message.bytes().begin() + 7),
              (Bytes{0x78, 0x56, 0x34, 0x12, 0xC0, 0x23, 0x01}));
    EXPECT_EQ(message.payloadLength(), 0x0123);
    EXPECT_EQ(message.channel(), 0x12345678u);
    EXPECT_EQ(NEPOApplication(1, 0x13).command(), 0xC3);
    const NEPOPacket continuation(7, 5, Bytes{0xAA});
    // A continuation has only the five-byte header, with no length field.
    EXPECT_EQ(continuation.bytes(), (Bytes{7, 0, 0, 0, 5, 0xAA}));
    EXPECT_EQ(continuation.payload(), Bytes{0xAA});
}

struct SplitCase {
    std::size_t payload;
    std::size_t reports;
};

class NEPOSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(NEPOSplit, CutsIntoNumberedReportsAndReassemblesTheSameMessage) {
    const NEPOApplication request(0x01020304, 0, numbered(GetParam().payload));
    const std::vector<Bytes> reports = request.split();
    ASSERT_EQ(reports.size(), GetParam().reports);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ASSERT_EQ(reports[i].size(), 64u);
        EXPECT_EQ(Bytes(reports[i].begin(), reports[i].begin() + 4), (Bytes{4, 3, 2, 1}));
        if (i > 0) {
            // The first continuation has sequence 0, so report i carries i - 1.
            EXPECT_EQ(reports[i][4], i - 1) << "sequence of continuation " << i;
        }
    }
    NEPOApplication reply(0x01020304, 0);
    EXPECT_TRUE(reassemble(reply, reports));
    EXPECT_EQ(reply.bytes(), request.bytes());
    EXPECT_EQ(reply.payload(), numbered(GetParam().payload));
}

// The initial report holds 57 payload bytes and each continuation 59: 58 needs 2 reports, 116 = 57
// + 59 still 2, and 7609 = 57 + 128 × 59 fills 129.
INSTANTIATE_TEST_SUITE_P(Sizes, NEPOSplit,
                         testing::Values(SplitCase{0, 1}, SplitCase{57, 1}, SplitCase{58, 2}, SplitCase{116, 2},
                                         SplitCase{117, 3}, SplitCase{7609, 129}));

TEST(NEPOPacket, FiftyEightBytesNeedOneContinuationOfOneByteAndZeros) {
    const Bytes payload = numbered(58);
    const std::vector<Bytes> reports = NEPOApplication(9, 0, payload).split();
    ASSERT_EQ(reports.size(), 2u);
    Bytes expected = header(9, 0);
    // The 58th byte alone goes into continuation 0, with the rest of the report zeroed.
    expected.push_back(payload.back());
    expected.resize(64, 0);
    EXPECT_EQ(reports[1], expected);
}

TEST(NEPOPacket, MoreThan128ContinuationsExceedTheIndicatorRange) {
    try {
        // 7610 bytes need a 129th continuation, beyond the 128 sequence numbers 0 to 127.
        NEPOApplication(9, 0, numbered(7610)).split();
        FAIL() << "7610 bytes were cut";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Indicator range exceeded.");
    }
}

TEST(NEPOTransaction, RefusesContinuationsOutOfOrderOrWithoutInitialReport) {
    // 200 bytes take 57 + 59 + 59 and then 25 more, which makes four reports.
    const std::vector<Bytes> reports = NEPOApplication(9, 0, numbered(200)).split();
    ASSERT_EQ(reports.size(), 4u);

    NEPOApplication skipped(9, 0);
    EXPECT_FALSE(skipped.addReport(reports[0].data()));
    EXPECT_FALSE(skipped.addReport(reports[1].data()));
    try {
        // The report with sequence 2, given after sequence 0, is refused.
        skipped.addReport(reports[3].data());
        FAIL() << "sequence 2 after 0 was taken";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Unexpected packet indicator.");
    }

    NEPOApplication orphan(9, 0);
    try {
        // A continuation that arrives before any initial report is refused.
        orphan.addReport(reports[1].data());
        FAIL() << "continuation without initial report was taken";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Continuation packet without initial packet.");
    }

    NEPOApplication restarted(9, 0);
    EXPECT_FALSE(restarted.addReport(reports[0].data()));
    // reassemble starts with report 0 again, and the payload still comes out once, so a second
    // initial report starts the message over.
    EXPECT_TRUE(reassemble(restarted, reports));
    EXPECT_EQ(restarted.payload(), numbered(200));
}

TEST(NEPOInit, CarriesFreshNoncesAndReadsTheTaggedFieldsOfItsReply) {
    const NEPOInit first;
    const NEPOInit second;
    ASSERT_EQ(first.payload().size(), 8u);
    // Two NEPOInit objects carry different 8-byte payloads.
    EXPECT_NE(first.payload(), second.payload());
    EXPECT_EQ(first.channel(), broadcastChannel);
    EXPECT_EQ(first.command(), 0x80);

    Bytes payload = first.payload();
    // The reply echoes the 8 bytes and then gives channel id 0x1234 in four little-endian bytes.
    for (int b : {0x34, 0x12, 0x00, 0x00})
        payload.push_back(static_cast<std::uint8_t>(b));
    // Fields are tag, length, value: tag 2 gives the name "Key", tag 1 the serial "42", and tag 3
    // the command list 0x81 0xC0; the second tag-2 field, "XY", does not replace the name.
    const Bytes fields{2, 3, 'K', 'e', 'y', 1, 2, '4', '2', 2, 2, 'X', 'Y', 3, 2, 0x81, 0xC0};
    payload.insert(payload.end(), fields.begin(), fields.end());
    const Bytes message = NEPOPacket(broadcastChannel, 0x80, payload).bytes();
    Bytes report = message;
    report.resize(64, 0);
    NEPOInit reply;
    ASSERT_TRUE(reply.addReport(report.data()));
    EXPECT_EQ(reply.channelId(), 0x1234u);
    EXPECT_EQ(reply.name(), "Key");
    EXPECT_EQ(reply.serial(), "42");
    EXPECT_TRUE(reply.supportsCommand(0xC0));
    EXPECT_FALSE(reply.supportsCommand(0xBC));
}

TEST(NEPOInit, FieldRunningPastThePayloadIsAbsent) {
    Bytes payload(8, 0);
    // Channel id 1, then name "N"; the serial claims 9 bytes where only 2 remain, so it reads as
    // empty, and with no tag 3 no command is supported.
    const Bytes fields{1, 0, 0, 0, 2, 1, 'N', 1, 9, '1', '2'};
    payload.insert(payload.end(), fields.begin(), fields.end());
    Bytes report = NEPOPacket(broadcastChannel, 0x80, payload).bytes();
    report.resize(64, 0);
    NEPOInit reply;
    ASSERT_TRUE(reply.addReport(report.data()));
    EXPECT_EQ(reply.channelId(), 1u);
    EXPECT_EQ(reply.name(), "N");
    EXPECT_EQ(reply.serial(), "");
    EXPECT_FALSE(reply.supportsCommand(0xC0));
}

TEST(NEPOError, PassesKnownCodesAndReportsTheRestAs255) {
    const auto codeOf = [](const Bytes& payload) {
        Bytes report = NEPOPacket(5, 0xBF, payload).bytes();
        report.resize(64, 0);
        NEPOError reply(5);
        reply.addReport(report.data());
        return reply.errorCode();
    };
    for (std::uint8_t code : {0, 1, 6, 7, 11})
        EXPECT_EQ(codeOf({code}), code);
    for (std::uint8_t code : {8, 9, 10, 12, 0xFE})
        EXPECT_EQ(codeOf({code}), 255) << int(code);
    // An empty payload has no code and gives 255.
    EXPECT_EQ(codeOf({}), 255);
    // Given two bytes, the code comes from the 6 and not from the 9.
    EXPECT_EQ(codeOf({9, 6}), 6);
}
