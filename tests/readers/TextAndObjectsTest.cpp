/*
 * Tests the pure helpers behind the reader code without any PC/SC service: status message text,
 * hex and Windows-1252 conversion, the EMV-CAP object builders and reply parser, and the diff that
 * turns two reader snapshots into events. Each test feeds fixed inputs and compares exact strings
 * or status codes, so the expected literals double as worked examples of each format. Builders
 * take their text by reference and overwrite it with the encoded object; on an error code the text
 * is left as given.
 */
#include "EmvCapObjects.h"
#include "ReaderMonitor.h"
#include "ReaderStatus.h"
#include "TextConversions.h"

#include <gtest/gtest.h>

#include <utf8.h>

namespace {

// Builds a result with only a code and a status word set, which is enough to drive statusMessage
// here.
SCReaderResult resultWith(int32_t code, const std::string& resultCode = "") {
    SCReaderResult result;
    result.code = code;
    result.resultCode = resultCode;
    return result;
}

TEST(StatusMessage, AppendsStatusWordOrTriesAndBlanksUnknownCodes) {
    EXPECT_EQ(statusMessage(resultWith(0)), "Success.");
    // Code 20 appends the status word verbatim, while code 26 appends only the tries count, the
    // last digit of "63C2", giving 2. With no status word (code 27), the count is left blank.
    EXPECT_EQ(statusMessage(resultWith(20, "6A82")), "Card command failed with error code: 6A82");
    EXPECT_EQ(statusMessage(resultWith(26, "63C2")), "PIN change failed, number of tries left: 2");
    EXPECT_EQ(statusMessage(resultWith(27)), "PIN verify failed, number of tries left: ");
    EXPECT_EQ(statusMessage(resultWith(24)),
              "Unable to establish smart card connection, check the smart card is present in the KEYVALE.");
    EXPECT_EQ(statusMessage(resultWith(39)), "The STX Structure data are not valid.");
    // Codes without a message, including negative ones, give an empty string rather than a
    // fallback text.
    for (int32_t code : {3, 13, 36, 40, -1})
        EXPECT_EQ(statusMessage(resultWith(code)), "") << code;
}

TEST(HexText, ReadsEitherCaseDropsOddDigitAndRefusesOtherCharacters) {
    EXPECT_EQ(hexToBytes("0a1B"), (Bytes{0x0A, 0x1B}));
    // An odd trailing digit is dropped, so "0A1" reads as the single byte 0x0A. Any non-hex
    // character, even after valid pairs, empties the whole result.
    EXPECT_EQ(hexToBytes("0A1"), (Bytes{0x0A}));
    EXPECT_TRUE(hexToBytes("0G12").empty());
    EXPECT_TRUE(hexToBytes("0A1G").empty());
    EXPECT_EQ(bytesToHex(Bytes{0x00, 0xAB, 0x7F}), "00AB7F");
    // lengthHex gives the byte count of a hex string as two hex digits: 14 digits are 7 bytes, so
    // "07". 13 digits round down to 6.
    EXPECT_EQ(lengthHex(std::string(14, '0')), "07");
    EXPECT_EQ(lengthHex(std::string(13, '0')), "06");
    EXPECT_TRUE(isDigits(""));
    EXPECT_FALSE(isDigits("12a"));
}

TEST(Windows1252, UsesTheCodePageTableAndSpacesForTheRest) {
    // Characters the code page maps, such as the euro sign, take their table byte. U+0141 has no
    // entry and becomes a space (0x20), while U+0081 passes through as 0x81.
    EXPECT_EQ(windows1252Byte(0x20AC), 0x80);
    EXPECT_EQ(windows1252Byte(0x00E9), 0xE9);
    EXPECT_EQ(windows1252Byte(0x0141), 0x20);
    EXPECT_EQ(windows1252Byte(0x0081), 0x81);
    EXPECT_EQ(windows1252Byte(0x0178), 0x9F);
    EXPECT_EQ(windows1252Byte(0x2122), 0x99);
    // The single four-byte emoji comes out as two spaces.
    EXPECT_EQ(wideToWindows1252(utf8ToWide("a\xF0\x9F\x98\x80" "b")), "a  b");
    // Truncated and invalid UTF-8 surface as the utf8 library's exceptions rather than being
    // replaced.
    EXPECT_THROW(utf8ToWide("\xC3"), utf8::not_enough_room);
    EXPECT_THROW(utf8ToWide("\xFF"), utf8::invalid_utf8);
}

// One builder call: the function rewrites input in place, and the test checks both its returned
// code and the text left behind.
struct BuilderCase {
    int32_t (*build)(std::string&);
    std::string input;
    int32_t code;
    std::string object;
};

TEST(EmvCapObjects, BuildersCheckAndPadTheirValues) {
    // "1234" is left-padded to eight digits and prefixed with 9F37 and length 04. Amounts pad to
    // twelve digits (length 06), and languages are lowercased and written as ASCII hex. Empty and
    // "null" count as missing, except for language, where empty is accepted and yields no object.
    // Every error case leaves the input unchanged.
    const BuilderCase cases[] = {
        {challengeObject, "1234", 0, "9F370400001234"},
        {challengeObject, "12345678", 0, "9F370412345678"},
        {challengeObject, "", 11, ""},
        {challengeObject, "null", 11, "null"},
        {challengeObject, "123456789", 4, "123456789"},
        {challengeObject, "12A4", 5, "12A4"},
        {amountObject, "100", 0, "9F0206000000000100"},
        {amountObject, "", 12, ""},
        {amountObject, "1234567890123", 6, "1234567890123"},
        {amountObject, "1.00", 7, "1.00"},
        {currencyObject, "978", 0, "5F2A020978"},
        {currencyObject, "null", 14, "null"},
        {currencyObject, "12345", 8, "12345"},
        {currencyObject, "97x", 9, "97x"},
        {languageObject, "en", 0, "5F2D02656E"},
        {languageObject, "EN", 0, "5F2D02656E"},
        {languageObject, "", 0, ""},
        {languageObject, "e1", 31, "e1"},
        {languageObject, "eng", 30, "eng"},
    };
    for (const BuilderCase& c : cases) {
        // Copies the input so each case starts from its own text.
        std::string text = c.input;
        EXPECT_EQ(c.build(text), c.code) << c.input;
        EXPECT_EQ(text, c.object) << c.input;
    }
}

TEST(EmvCapObjects, FreeTextLimitsCountUtf8BytesAndWriteWindows1252) {
    std::string visible = "Pay 100 EUR";
    // For visible text (C4), 11 ASCII bytes give length 0B followed by the bytes in hex.
    EXPECT_EQ(freeTextObject(visible, "C4"), 0);
    EXPECT_EQ(visible, "C40B5061792031303020455552");
    // The euro sign is three UTF-8 bytes but a single Windows-1252 byte, 0x80, so the length is 0B
    // for 11 characters.
    std::string euro = "100 \xE2\x82\xAC total";
    EXPECT_EQ(freeTextObject(euro, "C4"), 0);
    EXPECT_EQ(euro, "C40B31303020802074" "6F74616C");

    std::string hidden;
    // Empty hidden text (C3) is accepted and produces no object.
    EXPECT_EQ(freeTextObject(hidden, "C3"), 0);
    EXPECT_EQ(hidden, "");
    std::string tooLongHidden(101, 'x');
    // Limits differ by tag: 101 bytes is too long for C3 (code 32), and 9 is too short for C4
    // (code 33).
    EXPECT_EQ(freeTextObject(tooLongHidden, "C3"), 32);
    std::string shortVisible(9, 'x');
    EXPECT_EQ(freeTextObject(shortVisible, "C4"), 33);
    std::string wideVisible;
    // 60 two-byte characters are 60 output bytes but 120 UTF-8 bytes. The limit check counts UTF-8
    // bytes, giving code 34.
    for (int i = 0; i < 60; ++i)
        wideVisible += "\xC3\xA9";
    EXPECT_EQ(freeTextObject(wideVisible, "C4"), 34);
    std::string broken = "0123456789\xFF";
    // Invalid UTF-8 throws instead of returning a code.
    EXPECT_THROW(freeTextObject(broken, "C4"), utf8::exception);
}

TEST(EmvCapReply, ReadsSecureCodeAdditionalDataAndStatusWords) {
    // The reply is C1, length 05, the value bytes 0000012345, then status 9000. Leading zeros are
    // dropped, so the secure code reads "12345".
    SCReaderResult result = parseEmvCapReply("C10500000123459000");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.secureCode, "12345");
    EXPECT_EQ(result.resultCode, "9000");

    // An all-zero C1 value gives an empty secure code, and CA 03 414243 is decoded as ASCII to
    // "ABC".
    result = parseEmvCapReply("C1020000CA03414243" "9000");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.secureCode, "");
    EXPECT_EQ(result.additionalData, "ABC");

    EXPECT_EQ(parseEmvCapReply("9000").code, 0);
    // Status 69F0 maps to Canceled. Other non-9000 statuses map to CardCommandFailed, keeping the
    // status word for the message.
    EXPECT_EQ(parseEmvCapReply("69F0").code, readerstatus::Canceled);
    result = parseEmvCapReply("C10112" "6985");
    EXPECT_EQ(result.code, readerstatus::CardCommandFailed);
    EXPECT_EQ(statusMessage(result), "Card command failed with error code: 6985");
    // Fewer than four digits leaves no status word, so the reply counts as CommandFailed.
    EXPECT_EQ(parseEmvCapReply("900").code, readerstatus::CommandFailed);
    EXPECT_EQ(parseEmvCapReply("").code, readerstatus::CommandFailed);
}

TEST(EmvCapReply, TagSearchKeepsToByteBoundariesAndRefusesOverlongObjects) {
    std::string value;
    // "0C10" holds C1 at an odd digit position only.
    EXPECT_EQ(tagValue("C1", "0C1002" "9000", value), 0);
    EXPECT_EQ(value, "");
    // Matching only at even digit positions skips the leading AA as one byte and finds C1 02 1234.
    EXPECT_EQ(tagValue("C1", "AAC1021234" "9000", value), 0);
    EXPECT_EQ(value, "1234");
    // The status word is no data: C1 only there is no object.
    EXPECT_EQ(tagValue("C1", "00" "C100", value), 0);
    EXPECT_EQ(value, "");
    // A declared length past the data (5 bytes claimed, 2 present) or a tag with no length byte
    // gives CommandFailed, not a truncated value.
    EXPECT_EQ(tagValue("C1", "C1051234" "9000", value), readerstatus::CommandFailed);
    EXPECT_EQ(tagValue("C1", "C1" "9000", value), readerstatus::CommandFailed);
    // The same overlong check reaches callers through parseEmvCapReply.
    EXPECT_EQ(parseEmvCapReply("C10912" "9000").code, readerstatus::CommandFailed);
}

TEST(EmvCapObjects, TransactionDataFieldsAreJoinedWithFAndPadded) {
    std::string object;
    // Fields are joined with F and padded with F to whole bytes: "1234F56" is seven digits, padded
    // to "1234F56F", which is four bytes, hence C204.
    EXPECT_EQ(transactionDataObject({"1234", "56"}, object), 0);
    EXPECT_EQ(object, "C2041234F56F");
    EXPECT_EQ(transactionDataObject({"12", "34"}, object), 0);
    // "12F34" pads to "12F34F", three bytes, hence C203.
    EXPECT_EQ(object, "C20312F34F");
    // An empty field, a 17-digit field or a non-digit each rejects the whole object with its own
    // code.
    EXPECT_EQ(transactionDataObject({"12", ""}, object), readerstatus::DataFieldEmpty);
    EXPECT_EQ(transactionDataObject({std::string(17, '1')}, object), readerstatus::DataFieldTooLong);
    EXPECT_EQ(transactionDataObject({"12a"}, object), readerstatus::DataFieldInvalid);
}

TEST(ReaderChanges, ReportsAttachCardChangesAndDetachInOrder) {
    // Between snapshots, A gains a card, B vanishes and C appears.
    const SCReader a{"A", false, false}, aCard{"A", true, false}, b{"B", true, false}, c{"C", false, true};
    // Events come in the order attach, card change, detach, whatever the reader order in either
    // list.
    const std::vector<ReaderEvent> events = readerChanges({a, b}, {c, aCard});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "onReaderConnected");
    EXPECT_EQ(events[0].second.readerName, "C");
    EXPECT_EQ(events[1].first, "onCardInserted");
    EXPECT_TRUE(events[1].second.isCardInserted);
    EXPECT_EQ(events[2].first, "onReaderDisconnected");
    EXPECT_EQ(events[2].second.readerName, "B");
    // A detached reader is reported with its state from the old snapshot, card still in.
    EXPECT_TRUE(events[2].second.isCardInserted);

    const std::vector<ReaderEvent> removed = readerChanges({aCard}, {a});
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].first, "onCardRemoved");
    // Identical snapshots give no events.
    EXPECT_TRUE(readerChanges({a, b}, {a, b}).empty());
}

}  // namespace
