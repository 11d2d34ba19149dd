/*
 * Checks SCTokenMessage, which splits data into packets of at most the MTU, each led by two header
 * bytes, and rebuilds the data from packets added one at a time in order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "SCTokenMessage.h"

namespace {

// Byte i holds i modulo 256, so a misplaced or lost byte shows in the comparison.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// Returns the what() text of an E thrown by addPacket, or "nothing" when addPacket returns; any
// other exception escapes and fails the test.
template <typename E>
std::string thrown(SCTokenMessage& message, const std::vector<uint8_t>& packet) {
    try {
        message.addPacket(packet);
    } catch (const E& e) {
        return e.what();
    }
    return "nothing";
}

}  // namespace

TEST(SCTokenMessage, SplitFillsPacketsOfTheMtu) {
    // The first packet's first byte is the packet count, and later packets carry 0 there; the
    // second byte is a sequence number from 1. With MTU 20 each packet holds 18 data bytes, so 18
    // bytes fit one packet and 19 need two.
    auto packets = SCTokenMessage::split(counting(18), 20);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 20u);
    EXPECT_EQ(packets[0][0], 1);
    EXPECT_EQ(packets[0][1], 1);

    packets = SCTokenMessage::split(counting(19), 20);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 20u);
    EXPECT_EQ((std::vector<uint8_t>{packets[0][0], packets[0][1]}), (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(packets[1], (std::vector<uint8_t>{0, 2, 18}));

    // 4590 bytes fill 255 packets of 18 bytes, the most a one-byte count allows; one more byte
    // throws.
    packets = SCTokenMessage::split(counting(4590), 20);
    ASSERT_EQ(packets.size(), 255u);
    EXPECT_EQ(packets.front()[0], 255);
    EXPECT_EQ(packets.back()[0], 0);
    EXPECT_EQ(packets.back()[1], 255);
    EXPECT_THROW(SCTokenMessage::split(counting(4591), 20), std::out_of_range);
    EXPECT_TRUE(SCTokenMessage::split({}, 20).empty());
}

TEST(SCTokenMessage, SplitAndReassembleRoundTrip) {
    for (size_t n : {size_t{1}, size_t{17}, size_t{36}, size_t{1000}, size_t{4590}}) {
        SCTokenMessage message;
        bool complete = false;
        for (const auto& packet : SCTokenMessage::split(counting(n), 20)) {
            ASSERT_FALSE(complete) << n;
            complete = message.addPacket(packet);
        }
        EXPECT_TRUE(complete) << n;
        EXPECT_EQ(message.getData(), counting(n)) << n;
    }
}

TEST(SCTokenMessage, AddPacketChecksCountAndSequence) {
    SCTokenMessage single;
    EXPECT_TRUE(single.addPacket({1, 7, 0xAA})) << "a first packet takes any sequence number";
    EXPECT_EQ(single.getData(), (std::vector<uint8_t>{0xAA}));

    SCTokenMessage three;
    EXPECT_FALSE(three.addPacket({3, 1, 0x01}));
    EXPECT_FALSE(three.addPacket({0, 2, 0x02, 0x03}));
    EXPECT_TRUE(three.addPacket({0, 3, 0x04}));
    EXPECT_EQ(three.getData(), (std::vector<uint8_t>{1, 2, 3, 4}));

    SCTokenMessage gap;
    // After a refused packet the message still expects sequence 2.
    gap.addPacket({2, 1, 0x01});
    EXPECT_EQ(thrown<std::invalid_argument>(gap, {0, 3, 0x02}), "invalid packet");
    EXPECT_EQ(thrown<std::invalid_argument>(gap, {2, 1, 0x02}), "invalid packet") << "a new first packet";
    EXPECT_TRUE(gap.addPacket({0, 2, 0x02})) << "a refused packet changed nothing";
    EXPECT_EQ(gap.getData(), (std::vector<uint8_t>{1, 2}));

    SCTokenMessage fresh;
    EXPECT_EQ(thrown<std::invalid_argument>(fresh, {0, 1, 0x01}), "invalid packet");
    EXPECT_EQ(thrown<std::out_of_range>(fresh, {1, 1}), "packet too short");
    EXPECT_TRUE(fresh.getData().empty());
}
