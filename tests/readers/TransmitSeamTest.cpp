// The exchange rules at the PC/SC seam, for results a real service cannot be made to give on demand.
#include "ReaderStatus.h"
#include "SCReaderConnection.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// One scripted transmit outcome: the PC/SC result to return and the reply bytes in hex.
struct Reply {
    LONG result;
    std::string hex;
};

// Each call counts itself or records its arguments. Results come from fields and queues the test
// sets beforehand, so error sequences can be staged exactly.
class ScriptedPcsc : public PcscApi {
public:
    LONG establishContext(DWORD, SCARDCONTEXT* context) override {
        ++established;
        *context = 7;
        return establishResult;
    }
    LONG releaseContext(SCARDCONTEXT) override {
        ++released;
        return SCARD_S_SUCCESS;
    }
    LONG listReaders(SCARDCONTEXT, std::string& names) override {
        // Queued results are used once each, in order; once the queue is empty, every call
        // succeeds.
        const LONG result = listResults.empty() ? SCARD_S_SUCCESS : listResults.front();
        if (!listResults.empty())
            listResults.pop_front();
        names = readerNames;
        return result;
    }
    // Marks every reader present and counts calls, so a test can check whether any presence query
    // was made.
    LONG getStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) override {
        ++presenceQueries;
        for (DWORD i = 0; i < count; ++i)
            states[i].dwEventState = SCARD_STATE_PRESENT;
        return SCARD_S_SUCCESS;
    }
    LONG connect(SCARDCONTEXT, const std::string&, DWORD, DWORD, SCARDHANDLE* card, DWORD* protocol) override {
        // Counts every attempt, failed ones included, which the connect retry test relies on.
        ++connects;
        const LONG result = connectResults.empty() ? SCARD_S_SUCCESS : connectResults.front();
        if (!connectResults.empty())
            connectResults.pop_front();
        *card = 9;
        *protocol = SCARD_PROTOCOL_T1;
        return result;
    }
    LONG reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD* protocol) override {
        ++reconnects;
        *protocol = SCARD_PROTOCOL_T1;
        return reconnectResult;
    }
    LONG disconnect(SCARDHANDLE, DWORD disposition) override {
        dispositions.push_back(disposition);
        return SCARD_S_SUCCESS;
    }
    // Returns a fixed powered-card status with ATR 3B00, which SetUp expects back as hex.
    LONG status(SCARDHANDLE, DWORD* state, Bytes* atr) override {
        *state = SCARD_SPECIFIC | SCARD_PRESENT | SCARD_POWERED;
        if (atr != nullptr)
            *atr = {0x3B, 0x00};
        return SCARD_S_SUCCESS;
    }
    LONG beginTransaction(SCARDHANDLE) override { return beginResult; }
    LONG endTransaction(SCARDHANDLE, DWORD) override {
        ++ends;
        return SCARD_S_SUCCESS;
    }
    // Records each command and header length, then plays the next scripted reply. An empty script
    // returns SCARD_E_NOT_TRANSACTED, so an unexpected extra send fails.
    LONG transmit(SCARDHANDLE, const SCARD_IO_REQUEST* header, const Bytes& command, uint8_t* reply,
                  DWORD* length) override {
        sent.push_back(bytesToHex(command));
        headerLengths.push_back(header->cbPciLength);
        if (replies.empty())
            return SCARD_E_NOT_TRANSACTED;
        const Reply next = replies.front();
        replies.pop_front();
        const Bytes bytes = hexToBytes(next.hex);
        // A reply larger than the caller's buffer is refused rather than truncated.
        if (bytes.size() > *length)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(bytes.begin(), bytes.end(), reply);
        *length = bytes.size();
        return next.result;
    }
    LONG getAttrib(SCARDHANDLE, DWORD, Bytes&) override { return SCARD_E_UNSUPPORTED_FEATURE; }

    LONG establishResult = SCARD_S_SUCCESS;
    LONG reconnectResult = SCARD_S_SUCCESS;
    LONG beginResult = SCARD_S_SUCCESS;
    // Reader names as a PC/SC multi-string: each name is null-terminated and the list ends with an
    // extra null. Here it holds only "Reader A".
    std::string readerNames = std::string("Reader A\0", 9) + '\0';
    std::deque<LONG> listResults;
    std::deque<LONG> connectResults;
    std::deque<Reply> replies;
    std::vector<std::string> sent;
    std::vector<DWORD> headerLengths;
    std::vector<DWORD> dispositions;
    int established = 0, released = 0, presenceQueries = 0, connects = 0, reconnects = 0, ends = 0;
};

class TransmitSeam : public ::testing::Test {
protected:
    // Every test starts connected and checks that the ATR from status() is reported as hex.
    void SetUp() override { ASSERT_EQ(connection.initializeReader("Reader A").atr, "3B00"); }

    ScriptedPcsc pcsc;
    SCReaderConnection connection{pcsc};
};

TEST_F(TransmitSeam, ResetCardIsRetriedSixTimesAtMost) {
    for (int i = 0; i < 5; ++i)
        pcsc.replies.push_back({SCARD_W_RESET_CARD, ""});
    pcsc.replies.push_back({SCARD_S_SUCCESS, "9000"});
    // Each of the five resets triggers a reconnect and a resend, and the sixth send succeeds.
    EXPECT_EQ(connection.transmit("00B0000000"), "9000");
    EXPECT_EQ(pcsc.reconnects, 5);
    // The protocol header passed with the command is a full SCARD_IO_REQUEST.
    EXPECT_EQ(pcsc.headerLengths.front(), sizeof(SCARD_IO_REQUEST));

    for (int i = 0; i < 6; ++i)
        pcsc.replies.push_back({SCARD_W_RESET_CARD, ""});
    pcsc.replies.push_back({SCARD_S_SUCCESS, "9000"});
    // Six resets in a row use up the retries, so the queued success is never reached and the call
    // returns an empty reply.
    EXPECT_EQ(connection.transmit("00B0000000"), "");
    // Six sends come from the first call and six from the second.
    EXPECT_EQ(pcsc.sent.size(), 12u);

    pcsc.replies = {{SCARD_W_RESET_CARD, ""}};
    pcsc.reconnectResult = SCARD_E_NO_SMARTCARD;
    // A failing reconnect also ends the retries with an empty reply.
    EXPECT_EQ(connection.transmit("00B0000000"), "");
}

TEST_F(TransmitSeam, ShortRepliesAndChainsWithShortEnds) {
    pcsc.replies = {{SCARD_S_SUCCESS, "90"}};
    // A one-byte reply lacks a full status word and fails the command.
    EXPECT_EQ(connection.processCommand("00B0000000").code, readerstatus::CommandFailed);
    // 61xx signals more data: the bytes before it are kept and the short follow-up is appended, so
    // "AA" plus "BB" gives "AABB".
    pcsc.replies = {{SCARD_S_SUCCESS, "AA6102"}, {SCARD_S_SUCCESS, "BB"}};
    EXPECT_EQ(connection.transmit("00B0000000"), "AABB");
    // A failed follow-up drops the whole reply.
    pcsc.replies = {{SCARD_S_SUCCESS, "AA6102"}, {SCARD_E_NO_SMARTCARD, ""}};
    EXPECT_EQ(connection.transmit("00B0000000"), "");
    // 6C04 makes the command resend with Le 04. A reset on that resend is not retried, so the
    // reply is empty and no reconnect happens.
    pcsc.replies = {{SCARD_S_SUCCESS, "6C04"}, {SCARD_W_RESET_CARD, ""}};
    EXPECT_EQ(connection.transmit("00B0000000"), "");
    EXPECT_EQ(pcsc.sent.back(), "00B0000004");
    EXPECT_EQ(pcsc.reconnects, 0) << "the corrected resend is a single call";
}

TEST_F(TransmitSeam, CorrectedLeOnlyWhenTheLastByteIsAnLe) {
    struct Case {
        const char* command;
        const char* resent;
    };
    // 6C10 asks for Le 10, and only commands whose last byte is an Le are resent with it replaced.
    // The third case has Lc 02 with exactly two data bytes, the fourth is a bare header, and the
    // fifth has Lc 05 with five data bytes. None of these three is resent, and 6C10 comes back
    // raw.
    const Case cases[] = {
        {"00B0000000", "00B0000010"},
        {"00A4040002AABB00", "00A4040002AABB10"},
        {"00A4040002AABB", nullptr},
        {"00A40400", nullptr},
        {"80120301055F2D02656E", nullptr},
    };
    for (const Case& c : cases) {
        pcsc.sent.clear();
        // Each case gets a fresh script: the 6C10 prompt, then the answer to any resend.
        pcsc.replies = {{SCARD_S_SUCCESS, "6C10"}, {SCARD_S_SUCCESS, "01029000"}};
        const std::string reply = connection.transmit(c.command);
        if (c.resent != nullptr) {
            EXPECT_EQ(pcsc.sent, (std::vector<std::string>{c.command, c.resent}));
            EXPECT_EQ(reply, "01029000");
        } else {
            EXPECT_EQ(pcsc.sent, std::vector<std::string>{c.command});
            EXPECT_EQ(reply, "6C10");
        }
    }
}

TEST_F(TransmitSeam, FailedTransactionStartIsReported) {
    pcsc.beginResult = SCARD_E_SHARING_VIOLATION;
    // A refused transaction start maps to NoCardConnection.
    EXPECT_EQ(connection.beginTransaction(), readerstatus::NoCardConnection);
    // The EMV-CAP call stops before sending anything and does not end a transaction it never
    // began.
    const SCReaderResult result = connection.genEMVCAPMode2("");
    EXPECT_EQ(result.code, readerstatus::NoCardConnection);
    EXPECT_TRUE(pcsc.sent.empty());
    EXPECT_EQ(pcsc.ends, 0);
}

TEST_F(TransmitSeam, ReleasingTheContextForgetsTheCard) {
    EXPECT_TRUE(connection.hasCard());
    // Releasing the context drops the card handle, so later commands report NoCardConnection.
    connection.releaseContext();
    EXPECT_FALSE(connection.hasCard());
    EXPECT_EQ(connection.processCommand("00B0000000").code, readerstatus::NoCardConnection);
}

TEST_F(TransmitSeam, CloseEndsOpenTransactionsThenResetsTheCard) {
    // Two transactions are opened and one is closed. Close ends the one still open, giving two
    // endTransaction calls in all, then disconnects once with a card reset.
    ASSERT_EQ(connection.beginTransaction(), 0);
    ASSERT_EQ(connection.beginTransaction(), 0);
    connection.endTransaction();
    connection.close();
    EXPECT_EQ(pcsc.ends, 2);
    EXPECT_EQ(pcsc.dispositions, std::vector<DWORD>{SCARD_RESET_CARD});
    EXPECT_FALSE(connection.hasCard());
}

TEST(ListingSeam, SkipsPlatformReadersAndAsksNothingForAnEmptySet) {
    ScriptedPcsc pcsc;
    // Platform readers are filtered out by name. When none remain, no presence query is made and
    // the status is 0.
    pcsc.readerNames = std::string("Windows Hello for Business 1\0MICROSOFT UICC ISO READER 0\0", 58) + '\0';
    SCReaderConnection connection(pcsc);
    int32_t status = -1;
    EXPECT_TRUE(connection.listReaders(false, status).empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pcsc.presenceQueries, 0);

    // Only "Windows Hello 2" is dropped here. The flag is set for "Generic Kv Reader" and not for
    // "Other".
    pcsc.readerNames = std::string("Generic Kv Reader\0Windows Hello 2\0Other\0", 40) + '\0';
    const std::vector<SCReader> readers = connection.listReaders(true, status);
    ASSERT_EQ(readers.size(), 2u);
    EXPECT_EQ(readers[0].readerName, "Generic Kv Reader");
    EXPECT_TRUE(readers[0].isFromOrvane);
    EXPECT_EQ(readers[1].readerName, "Other");
    EXPECT_FALSE(readers[1].isFromOrvane);
}

TEST(ListingSeam, StoppedServiceIsAskedAgainOnceWithANewContext) {
    ScriptedPcsc pcsc;
    SCReaderConnection connection(pcsc);
    // A stopped service on the first listing releases the context, establishes a new one and lists
    // once more: two establishes and one release.
    pcsc.listResults = {SCARD_E_SERVICE_STOPPED, SCARD_S_SUCCESS};
    int32_t status = -1;
    EXPECT_EQ(connection.listReaders(false, status).size(), 1u);
    EXPECT_EQ(pcsc.established, 2);
    EXPECT_EQ(pcsc.released, 1);

    // A service missing on both tries gives InternalError, while having no readers available gives
    // an empty list with status 0.
    pcsc.listResults = {SCARD_E_NO_SERVICE, SCARD_E_NO_SERVICE};
    EXPECT_TRUE(connection.listReaders(false, status).empty());
    EXPECT_EQ(status, readerstatus::InternalError);
    pcsc.listResults = {SCARD_E_NO_READERS_AVAILABLE};
    EXPECT_TRUE(connection.listReaders(false, status).empty());
    EXPECT_EQ(status, 0);
}

TEST(ConnectSeam, RetriesAStoppedServiceFiveTimesAtMost) {
    ScriptedPcsc pcsc;
    SCReaderConnection connection(pcsc);
    // Five service errors use up the attempts before the queued success, so initialization reports
    // InternalError after exactly five connects and three context releases.
    pcsc.connectResults = {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED,
                           SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED, SCARD_S_SUCCESS};
    EXPECT_EQ(connection.initializeReader("Reader A").code, readerstatus::InternalError);
    EXPECT_EQ(pcsc.connects, 5);
    EXPECT_EQ(pcsc.released, 3);
}

}  // namespace
