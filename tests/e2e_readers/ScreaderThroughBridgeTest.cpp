/*
 * End-to-end tests of the screader APIs. The setup is a private PC/SC daemon with two readers, a
 * virtual card in the first, and the bridge as a separate process with one page connected. Tests
 * send requests as the page and compare both the replies and the commands the virtual card logged,
 * so each test checks what reached the card as well as what came back. Card insertions and
 * removals after the monitor starts must reach the page as events.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <fstream>
#include <memory>

#include "BridgeProcess.h"
#include "PcscTestPeers.h"
#include "PageClient.h"
#include "TextConversions.h"
#include "core/json/Json.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Reader names come from the daemon helper, so tests match the names the bridge reports.
const std::string reader0 = PrivatePcscd::readerName(0);
const std::string reader1 = PrivatePcscd::readerName(1);

// Used on nextEvent's result, which is null when no event arrived in time.
bool isNull(const json::Value& value) { return value.GetType() == json::NullVal; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A private pcscd with the virtual card in the first reader, and the bridge as a process admitting
// the whitelist server's origin to the screader APIs on its plain port; one page connected.
class ScreaderThroughBridge : public ::testing::Test {
protected:
    void SetUp() override {
        pcscd.start();
        // Scripted answers to a raw read; everything else is the card's own.
        const std::string rules = pcscd.directory() + "/rules.json";
        // The rule makes the card answer a raw read with CAFE9000, the reply
        // RawCommandsInsideATransaction expects.
        std::ofstream(rules) << R"([{"match": "00B0", "replies": ["CAFE9000"]}])";
        card.insert(pcscd.port(0), {"--rules", rules});
        // The bridge is configured only once the reader reports the card.
        ASSERT_TRUE(waitForCardState(reader0, true)) << "virtual card not seen";

        whitelist = configureForApis(dir.path(), "screader");
        bridge = startServingBridge(dir.path());
        page = std::make_unique<PageClient>(bridge->plainPort(), whitelist->origin(), 10s);
        ASSERT_EQ(page->greeting(), "Hello from KEYVALE Portmere!");
    }

    // Sends one request and returns the data of its response; events met on the way are kept.
    json::Value call(const std::string& api, const std::string& data = "{}") { return page->call(api, data); }

    // The next event, waiting for it if none was kept.
    json::Value nextEvent(std::chrono::milliseconds timeout = 10s) { return page->nextEvent(timeout); }

    void initialize() {
        const json::Value reply = call("screader.initializeReader", R"({"readerName":)" + quoted(reader0) + "}");
        ASSERT_EQ(reply["returnCode"].ToInt(), 0) << json::Serialize(reply);
        // Clearing the log drops the initialization commands, so tests see only their own.
        card.clearLog();
    }

    PrivatePcscd pcscd;
    // pcscd is declared first and so constructed first, and its directory() is ready when the
    // card's log path is built.
    VirtualCard card{pcscd.directory() + "/card.log"};
    TempDir dir;
    std::unique_ptr<WhitelistServer> whitelist;
    std::unique_ptr<BridgeProcess> bridge;
    std::unique_ptr<PageClient> page;
};

TEST_F(ScreaderThroughBridge, ReaderListAndInitializeReader) {
    json::Value reply = call("screader.getReaderList", R"({"withCardOnly":true})");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Success.");
    // withCardOnly true lists only reader0, false lists both readers, and leaving the flag out is
    // an argument error.
    ASSERT_EQ(reply["readers"].size(), 1u) << json::Serialize(reply);
    EXPECT_EQ(reply["readers"][size_t{0}]["readerName"].ToString(), reader0);
    EXPECT_TRUE(reply["readers"][size_t{0}]["isCardInserted"].ToBool());

    reply = call("screader.getReaderList", R"({"withCardOnly":false})");
    EXPECT_EQ(reply["readers"].size(), 2u);
    EXPECT_EQ(call("screader.getReaderList")["integrationError"].ToString(),
              "Missing or invalid arg 'withCardOnly' (bool)");

    reply = call("screader.initializeReader", R"({"readerName":)" + quoted(reader0) + "}");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["atr"].ToString(), "3B0456434152");
    reply = call("screader.initializeReader", R"({"readerName":"Nothing 00 00"})");
    // An unknown reader name answers 23.
    EXPECT_EQ(reply["returnCode"].ToInt(), 23);
}

TEST_F(ScreaderThroughBridge, EmvCapModesAnswerWithTheSecureCode) {
    initialize();
    struct Case {
        const char* api;
        const char* data;
        const char* command;
    };
    const Case cases[] = {
        {"screader.genEMVCAPMode1", R"({"challenge":"1234","amount":"100","currency":"978","language":"en"})",
         "801202011A9F3704000012349F02060000000001005F2A0209785F2D02656E"},
        {"screader.genEMVCAPMode2", R"({"language":""})", "8012030100"},
        {"screader.genEMVCAPMode2TDS", R"({"dataFields":["1234","56"],"language":""})", "8012040106C2041234F56F"},
        {"screader.genEMVCAPMode3", R"({"challenge":"87654321","language":"fr"})",
         "801205010C9F3704876543215F2D026672"},
        {"screader.genEMVCAPModeFT", R"({"hiddenData":"ab","visibleData":"Pay 100 EUR","language":"de"})",
         "8012060116C3026162C40B50617920313030204555525F2D026465"},
    };
    // Each case clears the log, so the card must have received exactly the one expected command
    // for that mode.
    for (const Case& c : cases) {
        card.clearLog();
        const json::Value reply = call(c.api, c.data);
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << c.api << " " << json::Serialize(reply);
        EXPECT_EQ(reply["secureCode"].ToString(), "12345") << c.api;
        EXPECT_EQ(reply["resultCode"].ToString(), "9000") << c.api;
        // The secure code and result come from the virtual card, so each mode is told apart only
        // by the exact command it sent.
        EXPECT_EQ(card.commands(), std::vector<std::string>{c.command}) << c.api;
    }
    // A refused argument reaches the page as the bridge's error and nothing reaches the card.
    card.clearLog();
    EXPECT_EQ(call("screader.genEMVCAPMode1", R"({"challenge":12,"language":"en"})")["integrationError"].ToString(),
              "Missing or invalid arg 'challenge' (string)");
    // The argument check runs before any card command, so a rejected call leaves the log empty.
    EXPECT_TRUE(card.commands().empty());
}

// Builds hex digits by index arithmetic: i=0 gives '0', i=1 gives '7', and i=16 gives
// (112+1)%16=1, so '1'. The varying digits make a wrongly split or shifted piece show in the
// comparison.
std::string structureOf(size_t digits) {
    std::string text;
    for (size_t i = 0; i < digits; ++i)
        text += "0123456789ABCDEF"[(i * 7 + i / 16) % 16];
    return text;
}

// Hashes the bytes the hex text stands for, not the text itself, and returns the digest as hex.
std::string sha256Hex(const std::string& hex) {
    const Bytes bytes = hexToBytes(hex);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return bytesToHex(digest, sizeof digest);
}

TEST_F(ScreaderThroughBridge, SecureTransferOfLongStructuresInPieces) {
    initialize();
    json::Value reply = call("screader.secureTransferGetMethods");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["stxMethods"].ToString(), "01020304");
    reply = call("screader.secureTransferInit", R"({"stxInit":"0011223344556677"})");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    // The format parameters are the given stxInit with 0102 in front.
    EXPECT_EQ(reply["stxFormatPars"].ToString(), "01020011223344556677");

    struct Case {
        size_t digits;
        // Pieces hold at most 500 digits. A structure that fits is sent once with 00; longer ones
        // start with 01 and end with 02, and any piece in between uses 03.
        std::vector<std::pair<std::string, size_t>> pieces;  // sequence byte, piece digits
    };
    const Case cases[] = {
        {400, {{"00", 400}}},
        {1000, {{"01", 500}, {"02", 500}}},
        {1200, {{"01", 500}, {"03", 500}, {"02", 200}}},
    };
    for (const Case& c : cases) {
        card.clearLog();
        const std::string structure = structureOf(c.digits);
        reply = call("screader.secureTransferSign", R"({"stxStructure":")" + structure + "\"}");
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << c.digits;
        // The card's answer must be the SHA-256 of the whole structure, which needs every piece,
        // in order.
        EXPECT_EQ(reply["stxResponse"].ToString(), sha256Hex(structure)) << c.digits;
        const std::vector<std::string> sent = card.commands();
        ASSERT_EQ(sent.size(), c.pieces.size()) << c.digits;
        size_t at = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const std::string data = c.pieces[i].first + structure.substr(at, c.pieces[i].second);
            // Each command is the same fixed header, the length of its data, then the sequence
            // byte and the piece; at then advances past the digits sent.
            EXPECT_EQ(sent[i], "F195F7E4" + lengthHex(data) + data) << c.digits << " piece " << i;
            at += c.pieces[i].second;
        }
    }
}

TEST_F(ScreaderThroughBridge, RawCommandsInsideATransaction) {
    // With no reader initialized on this connection, processCommand answers 24.
    EXPECT_EQ(call("screader.processCommand", R"({"command":"00B0000002"})")["returnCode"].ToInt(), 24)
        << "no reader initialized on this connection";
    initialize();
    json::Value reply = call("screader.beginTransaction");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Success.");
    reply = call("screader.processCommand", R"({"command":"00B0000002"})");
    EXPECT_EQ(reply["response"].ToString(), "CAFE9000");
    EXPECT_EQ(reply["resultCode"].ToString(), "9000");
    // endTransaction answers with an empty object.
    EXPECT_EQ(call("screader.endTransaction").size(), 0u);
    // A command with an odd number of hex digits answers 19 and never reaches the card, as the
    // single logged command shows.
    EXPECT_EQ(call("screader.processCommand", R"({"command":"00B0000"})")["returnCode"].ToInt(), 19);
    EXPECT_EQ(card.commands(), std::vector<std::string>{"00B0000002"});
}

// Nothing but the bridge's monitor asks the service after the monitor starts: its next answered
// presence query proves the first list taken. An event for the readers present at start would
// come before the event of the card inserted after that.
TEST_F(ScreaderThroughBridge, MonitorSendsCardEventsToThePage) {
    EXPECT_EQ(call("screader.startMonitorAsync").size(), 0u);
    // Baseline of the daemon's presence query count; a later increase can only come from the
    // monitor.
    const std::size_t queried = pcscd.presenceQueries();
    ASSERT_TRUE(waitUntil([&] { return pcscd.presenceQueries() > queried; }, 10s)) << "the monitor took no first list";

    VirtualCard second{pcscd.directory() + "/second.log"};
    second.insert(pcscd.port(1));
    json::Value event = nextEvent();
    ASSERT_FALSE(isNull(event)) << "no event for the inserted card";
    // The first list was taken before the insert, so the next event must be this one; reader0,
    // present at start, raises none.
    EXPECT_EQ(event["event"].ToString(), "onCardInserted") << "readers present at start raise no event";
    EXPECT_EQ(event["data"]["reader"]["readerName"].ToString(), reader1);
    EXPECT_TRUE(event["data"]["reader"]["isCardInserted"].ToBool());

    // Removing the card must produce the matching removal event for reader1, with isCardInserted
    // false.
    second.remove();
    event = nextEvent();
    ASSERT_FALSE(isNull(event)) << "no event for the removed card";
    EXPECT_EQ(event["event"].ToString(), "onCardRemoved");
    EXPECT_EQ(event["data"]["reader"]["readerName"].ToString(), reader1);
    EXPECT_FALSE(event["data"]["reader"]["isCardInserted"].ToBool());
}

}  // namespace
