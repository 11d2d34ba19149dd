/*
 * Checks ByteBuffer's hex conversion, sizing and copying, using the TokenBytes helpers to build
 * buffers from hex and print them back as hex.
 */
#include <gtest/gtest.h>

#include "ByteBuffer.h"
#include "TokenBytes.h"

TEST(ByteBuffer, HexDecodeTakesPairsOfHexTextAndLeavesOtherTextAlone) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Text made only of hex digits is decoded pair by pair, dropping an odd last digit ("abc"
    // gives AB); text with any other character keeps its own bytes.
    const Case cases[] = {
        {"0a1B2", "0A1B"}, {"zz", "7A7A"}, {"", ""}, {"abc", "AB"}, {"hello", "68656C6C6F"}, {"0a0b", "0A0B"},
    };
    for (const Case& c : cases) {
        ByteBuffer buffer = ByteBuffer::of(c.text);
        buffer.hexDecode();
        EXPECT_EQ(hexOf(buffer), c.bytes) << c.text;
    }
}

TEST(ByteBuffer, HexEncodeWritesUpperCaseDigits) {
    ByteBuffer buffer = bufferOf("0AFF");
    buffer.hexEncode();
    EXPECT_EQ(buffer.toString(), "0AFF");
    ByteBuffer empty;
    empty.hexEncode();
    EXPECT_TRUE(empty.empty());
}

TEST(ByteBuffer, SizesCapacitiesAndCopies) {
    ByteBuffer buffer(4);
    EXPECT_EQ(buffer.capacity(), 4u);
    EXPECT_EQ(buffer.size(), 0u);
    buffer.setSize(5);
    EXPECT_EQ(buffer.size(), 0u) << "a size above the capacity is refused";
    // Writing two bytes at offset 3 of a buffer of capacity 4 grows it: the size becomes 5 and the
    // first three bytes stay zero.
    buffer.putUInt16(0x1234, 3);
    EXPECT_EQ(buffer.size(), 5u);
    EXPECT_EQ(hexOf(buffer), "0000001234");

    ByteBuffer copy = buffer;
    copy.putUInt16(0xFFFF, 0);
    EXPECT_EQ(hexOf(buffer), "0000001234") << "a copy owns its own bytes";
    EXPECT_FALSE(copy.equals(buffer));
    EXPECT_TRUE(ByteBuffer(buffer).equals(buffer));

    buffer.reserve(2, true);
    EXPECT_EQ(hexOf(buffer), "0000");
    buffer.reserve(0, true);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.size(), 0u);

    ByteBuffer fromVector;
    fromVector.assign(bytesOf("010203"));
    EXPECT_EQ(fromVector.capacity(), 3u);
    // lastIndexOf counts from 1: the last of three bytes is at 3, and 0 means not found, also for
    // an empty buffer.
    EXPECT_EQ(fromVector.lastIndexOf(0x03), 3u);
    EXPECT_EQ(fromVector.lastIndexOf(0x04), 0u);
    EXPECT_EQ(ByteBuffer().lastIndexOf(0), 0u);
}
