/*
 * Tests the token command framing: the 16-bit CRC, the length, CRC and bits built for a command
 * id, bit stuffing, which ids and named commands exist, and hex conversion.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Crc16.h"
#include "MirrelCommand.h"
#include "MirrelDriver.h"
#include "MirrelHex.h"

using namespace mirrel;

TEST(MirrelCrc, AugmentedCcittCheckValueAndTokenInfoPayload) {
    EXPECT_EQ(crc16(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xE5CC);
    EXPECT_EQ(crc16(Bytes{0x00, 0x04}), 0xC444);
    EXPECT_EQ(crc16(Bytes{}), crc16(Bytes{}));
}

TEST(MirrelCommand, TokenInfoBitsCarryTheCrcNibbleLeastSignificantBitFirst) {
    const MirrelCommand command(4);
    EXPECT_EQ(command.length, 2);
    EXPECT_EQ(command.crc, 0xC444);
    EXPECT_EQ(command.bits, "0000001100100000");  // 0xC0 0x04
}

TEST(MirrelCommand, StuffingAfterSevenOnesAndEvenFill) {
    // A 0 is stuffed after seven ones in a row, and a final 0 evens the length: eight ones give
    // 1111111, 0, 1, then the fill 0.
    EXPECT_EQ(stuffBits("11111111"), "1111111010");
    EXPECT_EQ(stuffBits("1111111"), "11111110");
    EXPECT_EQ(stuffBits("11111111111111"), "1111111011111110");
    EXPECT_EQ(stuffBits("101"), "1010");
    // Bytes go out least significant bit first; a CRC of 0 leaves the first byte as it is.
    EXPECT_EQ(commandBits(Bytes{0x0F, 0xFF}, 0), "111100001111111010");
}

TEST(MirrelCommand, IdsAndNamesOutsideTheirTablesThrow) {
    for (int id : {2, 3, 4, 6, 9, 10, 11, 12})
        EXPECT_NO_THROW(MirrelCommand{id}) << id;
    for (int id : {0, 1, 5, 7, 8, 13, -4})
        EXPECT_THROW(MirrelCommand{id}, MirrelDriver::GetTokenCommandException) << id;
    EXPECT_THROW(MirrelCommand("encrypt20", Bytes{}), MirrelDriver::GetDynCommandException);
    // One code byte, 7 here, goes ahead of the data, so four data bytes give length 5.
    const MirrelCommand named("encrypt8R", Bytes{1, 2, 3, 4});
    EXPECT_EQ(named.length, 5);
    EXPECT_EQ(named.crc, crc16(Bytes{7, 1, 2, 3, 4}));
    EXPECT_EQ(MirrelCommand("decrypt16", Bytes{}).crc, MirrelCommand("getInfo", Bytes{}).crc);
}

TEST(MirrelHex, AcceptsHexDigitsOnly) {
    EXPECT_EQ(hexToBytes(""), Bytes{});
    EXPECT_EQ(hexToBytes("123"), (Bytes{0x01, 0x23}));
    EXPECT_EQ(hexToBytes("aBcD"), (Bytes{0xAB, 0xCD}));
    // Signs, spaces and a 0x prefix are refused; an odd digit count gains a leading zero, so "123"
    // is 01 23.
    for (const char* bad : {"1z", "-1", " 7", "7 ", "0x12", "+1", "g0"})
        EXPECT_THROW(hexToBytes(bad), std::invalid_argument) << bad;
    EXPECT_EQ(bytesToHex(Bytes{0x00, 0xAB, 0x7F}), "00ab7f");
    EXPECT_EQ(byteToBits(0xC0), "11000000");
}
