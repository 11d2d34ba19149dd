/*
 * Exercises SCReaderConnection against the private pcscd and its two virtual readers from
 * ReaderStackTest, where only the first reader holds a card. Each test makes its own connections
 * and checks two things: the status codes they return, and the virtual card's log of received
 * commands, which shows what actually reached the card. The cases cover listing, connecting, the
 * input checks made before anything is sent, status-word chaining, transactions between two
 * connections, and what happens when the service stops or the card is removed.
 */
#include "ReaderStackTest.h"

#include "ReaderStatus.h"

#include <chrono>
#include <future>

namespace {

using ConnectionStack = ReaderStackTest;

// The two readers have fixed names given by PrivatePcscd::readerName; listReaders(false, …)
// returns both, with each reader's card state, and reports its outcome through the status
// reference.
TEST_F(ConnectionStack, ListsBothVirtualReadersWithTheirCardState) {
    SCReaderConnection connection;
    int32_t status = -1;
    const std::vector<SCReader> all = connection.listReaders(false, status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].readerName, PrivatePcscd::readerName(0));
    EXPECT_TRUE(all[0].isCardInserted);
    EXPECT_EQ(all[1].readerName, PrivatePcscd::readerName(1));
    EXPECT_FALSE(all[1].isCardInserted);
    EXPECT_FALSE(all[0].isFromOrvane);

    // With true, only readers that hold a card are listed: here just the one that reader() names.
    const std::vector<SCReader> withCard = connection.listReaders(true, status);
    ASSERT_EQ(withCard.size(), 1u);
    EXPECT_EQ(withCard[0].readerName, reader());
}

TEST_F(ConnectionStack, ListingSurvivesARestartOfTheService) {
    SCReaderConnection connection;
    int32_t status = -1;
    ASSERT_EQ(connection.listReaders(false, status).size(), 2u);
    pcscd.stop();
    // While pcscd is down the listing is empty and the status is nonzero. After start the same
    // connection lists both readers again, so a connection made before the restart keeps working.
    EXPECT_TRUE(connection.listReaders(false, status).empty());
    EXPECT_NE(status, 0);
    pcscd.start();
    EXPECT_EQ(connection.listReaders(false, status).size(), 2u);
    EXPECT_EQ(status, 0);
}

TEST_F(ConnectionStack, InitializeReaderReadsTheAtrAndMapsConnectFailures) {
    SCReaderConnection connection;
    SCReaderResult result = connection.initializeReader(reader());
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.atr, "3B0456434152");
    EXPECT_TRUE(connection.hasCard());

    // A failed initializeReader also drops the earlier card connection, which is why hasCard turns
    // false here.
    result = connection.initializeReader("No Such Reader 00 00");
    EXPECT_EQ(result.code, readerstatus::UnknownReader);
    EXPECT_FALSE(connection.hasCard());

    // Reader 1 exists but holds no card, so the code is NoCardConnection rather than
    // UnknownReader.
    result = connection.initializeReader(PrivatePcscd::readerName(1));
    EXPECT_EQ(result.code, readerstatus::NoCardConnection);
    EXPECT_FALSE(connection.hasCard());
}

TEST_F(ConnectionStack, ProcessCommandRefusesBadInputWithoutSendingIt) {
    SCReaderConnection connection;
    // Before any initializeReader, processCommand refuses with NoCardConnection.
    EXPECT_EQ(connection.processCommand("00A4040007A0000000041010").code, readerstatus::NoCardConnection);
    ASSERT_EQ(connection.initializeReader(reader()).code, 0);
    struct Case {
        const char* command;
        int32_t code;
    };
    // Every case is rejected before it reaches the card. A space or a non-hex digit gives
    // ApduInvalidChars, and too few digits gives ApduInvalidLength. In the last case the length
    // byte 07 is followed by only 5 data bytes (ten digits), which also gives ApduInvalidLength.
    const Case cases[] = {
        {"00A4040", readerstatus::ApduInvalidLength},
        {"00A4 040", readerstatus::ApduInvalidChars},
        {"00A40400XY", readerstatus::ApduInvalidChars},
        {"00A4040007A0000000041", readerstatus::ApduInvalidLength},   // Lc 07, 6 data bytes
        {"00A4040007A000000004", readerstatus::ApduInvalidLength},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connection.processCommand(c.command).code, c.code) << c.command;
    // A command of 524 zeros, 262 bytes, is refused with ApduInvalidLength as well.
    EXPECT_EQ(connection.processCommand(std::string(524, '0')).code, readerstatus::ApduInvalidLength);
    // The card log stays empty, so none of the refused inputs went out.
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(ConnectionStack, ProcessCommandSendsTheBytesAndReportsTheStatusWord) {
    // Each rule's reply is chosen by the command's leading hex digits.
    insertCardWithRules(R"([{"match": "00A4", "replies": ["6A82"]},
                            {"match": "00B0", "replies": ["0102039000"]}])");
    SCReaderConnection connection;
    ASSERT_EQ(connection.initializeReader(reader()).code, 0);

    // Lower-case digits are accepted, and the card log shows the same bytes in upper case. The
    // response holds the card's whole reply, status word included, so a reply of only a status
    // word makes response and resultCode equal.
    SCReaderResult result = connection.processCommand("00a4040007a0000000041010");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.response, "6A82");
    EXPECT_EQ(result.resultCode, "6A82");

    result = connection.processCommand("00B000000");  // odd last digit dropped
    EXPECT_EQ(result.response, "0102039000");
    // resultCode is the last two bytes of the response: "0102039000" gives "9000".
    EXPECT_EQ(result.resultCode, "9000");
    EXPECT_EQ(card.commands(), (std::vector<std::string>{"00A4040007A0000000041010", "00B00000"}));
}

TEST_F(ConnectionStack, ChainsGetResponseAndResendsWithTheCorrectedLe) {
    // The rules set up both chaining cases. A 6Cxx reply means the command is resent with Le xx. A
    // 61xx reply means a GET RESPONSE (00C0) is sent asking for xx bytes, and the data parts are
    // joined.
    insertCardWithRules(R"([{"match": "00B0000000", "replies": ["6C04"]},
                            {"match": "00B0000004", "replies": ["AABBCCDD9000"]},
                            {"match": "00CA", "replies": ["01026110"]},
                            {"match": "00C0000010", "replies": ["03046102"]},
                            {"match": "00C0000002", "replies": ["05069000"]},
                            {"match": "80CA", "replies": ["6C08"]}])");
    SCReaderConnection connection;
    ASSERT_EQ(connection.initializeReader(reader()).code, 0);

    // 00B0000000 gets 6C04, so the command is resent as 00B0000004, and that reply is returned.
    EXPECT_EQ(connection.processCommand("00B0000000").response, "AABBCCDD9000");
    // Trace: 00CA gives data 0102 and 6110, then 00C0000010 gives 0304 and 6102, then 00C0000002
    // gives 0506 and 9000. Joined, that is 0102030405069000.
    EXPECT_EQ(connection.processCommand("00CA000000").response, "0102030405069000");
    // The last byte of this command is data, not an Le: the reply comes back as it is.
    EXPECT_EQ(connection.processCommand("80CA00000211AA").response, "6C08");
    // The card log shows each resend and GET RESPONSE in the order they were sent.
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{"00B0000000", "00B0000004", "00CA000000", "00C0000010", "00C0000002",
                                        "80CA00000211AA"}));
}

TEST_F(ConnectionStack, EndlessGetResponseChainIsCut) {
    // Every GET RESPONSE returns 250 bytes of filler plus 61FA, which announces more data, so the
    // chain never ends on its own.
    insertCardWithRules(R"([{"match": "00CA", "replies": ["61FF"]},
                            {"match": "00C0", "replies": [")" + std::string(500, 'A') + R"(61FA"]}])");
    SCReaderConnection connection;
    ASSERT_EQ(connection.initializeReader(reader()).code, 0);
    // The connection gives up after a bounded number of exchanges, reporting CommandFailed with an
    // empty response; the count asserted below is between 200 and 300.
    const SCReaderResult result = connection.processCommand("00CA000000");
    EXPECT_EQ(result.code, readerstatus::CommandFailed);
    EXPECT_TRUE(result.response.empty());
    const size_t sent = card.commands().size();
    EXPECT_GT(sent, 200u);
    EXPECT_LT(sent, 300u);
}

TEST_F(ConnectionStack, TransactionNeedsACardAndHoldsOtherConnectionsOff) {
    SCReaderConnection first;
    // beginTransaction needs an initialised card first.
    EXPECT_EQ(first.beginTransaction(), readerstatus::NoCardConnection);
    ASSERT_EQ(first.initializeReader(reader()).code, 0);
    SCReaderConnection second;
    ASSERT_EQ(second.initializeReader(reader()).code, 0);
    ASSERT_EQ(first.beginTransaction(), 0);

    // While the first holds the card, the second's exchange fails or waits for the end of the transaction.
    auto exchange = std::async(std::launch::async, [&] { return second.processCommand("00B0000004").code; });
    // Either outcome is accepted, because the second exchange may fail at once or block until the
    // transaction ends; which branch is checked depends on whether it finished within 300 ms.
    const bool finishedEarly = exchange.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    if (finishedEarly) {
        EXPECT_NE(exchange.get(), 0);
    }
    first.endTransaction();
    if (!finishedEarly) {
        ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(exchange.get(), 0);
    }
    // Once the transaction has ended, the second connection exchanges normally.
    EXPECT_EQ(second.processCommand("00B0000004").code, 0);
}

TEST_F(ConnectionStack, ClosingEndsAForgottenTransaction) {
    auto first = std::make_unique<SCReaderConnection>();
    ASSERT_EQ(first->initializeReader(reader()).code, 0);
    ASSERT_EQ(first->beginTransaction(), 0);
    // The transaction is begun twice, so closing the connection has to release the card despite
    // the second begin.
    ASSERT_EQ(first->beginTransaction(), 0);
    first.reset();

    SCReaderConnection second;
    auto connected = std::async(std::launch::async, [&] { return second.initializeReader(reader()).code; });
    // If the card were still held, the second connection's connect would block; the five-second
    // limit turns that into a failure with this message.
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "card still locked";
    EXPECT_EQ(connected.get(), 0);
    EXPECT_EQ(second.beginTransaction(), 0);
}

TEST_F(ConnectionStack, PageTransactionEndsAfterAModeResetTheCard) {
    SCReaderConnection first;
    SCReaderConnection second;
    ASSERT_EQ(first.initializeReader(reader()).code, 0);
    ASSERT_EQ(second.initializeReader(reader()).code, 0);
    ASSERT_EQ(first.beginTransaction(), 0);
    // The mode command runs inside the transaction. After endTransaction, the second connection's
    // exchange must complete within five seconds.
    EXPECT_EQ(first.genEMVCAPMode2("").code, 0);
    first.endTransaction();

    auto exchange = std::async(std::launch::async, [&] { return second.processCommand("00B0000004").code; });
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "card still locked";
    EXPECT_EQ(exchange.get(), 0);
}

TEST_F(ConnectionStack, RemovedCardFailsTheExchange) {
    SCReaderConnection connection;
    ASSERT_EQ(connection.initializeReader(reader()).code, 0);
    // After removal, the open connection's exchange fails with CommandFailed, and connecting again
    // finds no card.
    removeCard();
    EXPECT_EQ(connection.processCommand("00B0000004").code, readerstatus::CommandFailed);
    EXPECT_EQ(connection.initializeReader(reader()).code, readerstatus::NoCardConnection);
}

}  // namespace
