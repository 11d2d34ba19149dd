/*
 * Drives the screader API as a caller would, through the processors and the context that
 * screaderApiModule registers, passing JSON objects in and out against the private pcscd and
 * virtual card. SetUp takes ownership of each processor and of the factory-made context, so call()
 * can dispatch by API name. initialized() connects to the card-holding reader and clears the card
 * log, so each test's checks on card.commands() see only what followed. The tests cover argument
 * checks, the exact command APDUs of the EMV-CAP modes, status-word mapping, transactions, and the
 * piecewise secure-transfer signing, whose expected response is the SHA-256 of the structure.
 */
#include "ReaderStackTest.h"

#include "SCReaderContext.h"
#include "ScreaderApiModule.h"
#include "TextConversions.h"

#include <openssl/sha.h>

#include <map>
#include <memory>

namespace {

class ProcessorStack : public ReaderStackTest {
protected:
    void SetUp() override {
        ReaderStackTest::SetUp();
        ApiModule module = screaderApiModule();
        // The module hands out raw pointers; they are placed in unique_ptrs here so they are freed
        // after each test.
        for (auto& entry : module.processors)
            processors[entry.first].reset(entry.second);
        context.reset(static_cast<SCReaderContext*>(module.factory()));
    }

    json::Object call(const std::string& api, const json::Object& data = json::Object()) {
        // at() throws for an API name that was not registered, which fails the test instead of
        // quietly creating an entry.
        return processors.at(api)->process(json::Value(data), context.get());
    }

    json::Object initialized() {
        json::Object data;
        data["readerName"] = reader();
        json::Object reply = call("screader.initializeReader", data);
        // The card log is cleared after connecting, so later checks of card.commands() exclude
        // anything sent while initialising.
        card.clearLog();
        return reply;
    }

    std::map<std::string, std::unique_ptr<Processor>> processors;
    std::unique_ptr<SCReaderContext> context;
};

// Builds a request object from name–value pairs; a repeated name keeps the last value.
json::Object dataOf(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object data;
    for (const auto& member : members)
        data[member.first] = member.second;
    return data;
}

// Builds a JSON array of strings, such as the dataFields of genEMVCAPMode2TDS.
json::Array strings(std::initializer_list<const char*> texts) {
    json::Array array;
    for (const char* text : texts)
        array.push_back(json::Value(text));
    return array;
}

TEST_F(ProcessorStack, RegistersFourteenApisInOrder) {
    // The expected names are in alphabetical order.
    const std::vector<std::string> expected{
        "screader.beginTransaction", "screader.endTransaction", "screader.genEMVCAPMode1",
        "screader.genEMVCAPMode2", "screader.genEMVCAPMode2TDS", "screader.genEMVCAPMode3",
        "screader.genEMVCAPModeFT", "screader.getReaderList", "screader.initializeReader",
        "screader.processCommand", "screader.secureTransferGetMethods", "screader.secureTransferInit",
        "screader.secureTransferSign", "screader.startMonitorAsync"};
    ApiModule module = screaderApiModule();
    std::vector<std::string> names;
    for (auto& entry : module.processors) {
        names.push_back(entry.first);
        // This module's processors are not handed to the fixture, so each one is deleted here.
        delete entry.second;
    }
    EXPECT_EQ(module.contextName, "screader");
    EXPECT_EQ(names, expected);
}

TEST_F(ProcessorStack, ReaderListAndInitializeReader) {
    json::Object reply = call("screader.getReaderList", dataOf({{"withCardOnly", true}}));
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Success.");
    ASSERT_EQ(reply["readers"].size(), 1u);
    EXPECT_EQ(reply["readers"][size_t{0}]["readerName"].ToString(), reader());
    EXPECT_TRUE(reply["readers"][size_t{0}]["isCardInserted"].ToBool());
    EXPECT_FALSE(reply["readers"][size_t{0}]["isFromOrvane"].ToBool());

    // The string "false" is not a bool, so the request is refused with an integrationError instead
    // of a returnCode.
    reply = call("screader.getReaderList", dataOf({{"withCardOnly", "false"}}));
    EXPECT_EQ(reply["integrationError"].ToString(), "Missing or invalid arg 'withCardOnly' (bool)");

    reply = initialized();
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["atr"].ToString(), "3B0456434152");
    // An unknown reader gives returnCode 23 and an empty atr.
    reply = call("screader.initializeReader", dataOf({{"readerName", "Nothing 00 00"}}));
    EXPECT_EQ(reply["returnCode"].ToInt(), 23);
    EXPECT_EQ(reply["atr"].ToString(), "");
}

TEST_F(ProcessorStack, ReaderListWhileTheServiceIsStoppedIsEmptySuccess) {
    pcscd.stop();
    // With the service stopped, an empty reader list is still reported as success.
    json::Object reply = call("screader.getReaderList", dataOf({{"withCardOnly", false}}));
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Success.");
    EXPECT_EQ(reply["readers"].size(), 0u);
}

TEST_F(ProcessorStack, EmvCapModesSendTheExactCommands) {
    initialized();
    struct Case {
        const char* api;
        json::Object data;
        const char* command;
    };
    const Case cases[] = {
        {"screader.genEMVCAPMode1",
         dataOf({{"challenge", "1234"}, {"amount", "100"}, {"currency", "978"}, {"language", "en"}}),
         "801202011A9F3704000012349F02060000000001005F2A0209785F2D02656E"},
        {"screader.genEMVCAPMode1",
         dataOf({{"challenge", "1234"}, {"amount", "100"}, {"currency", "978"}, {"language", ""}}),
         "80120201159F3704000012349F02060000000001005F2A020978"},
        {"screader.genEMVCAPMode2", dataOf({{"language", ""}}), "8012030100"},
        {"screader.genEMVCAPMode2", dataOf({{"language", "EN"}}), "80120301055F2D02656E"},
        {"screader.genEMVCAPMode2TDS", dataOf({{"dataFields", strings({"1234", "56"})}, {"language", ""}}),
         "8012040106C2041234F56F"},
        {"screader.genEMVCAPMode3", dataOf({{"challenge", "87654321"}, {"language", "fr"}}),
         "801205010C9F3704876543215F2D026672"},
        {"screader.genEMVCAPModeFT",
         dataOf({{"hiddenData", ""}, {"visibleData", "Pay 100 EUR"}, {"language", ""}}),
         "801206010DC40B5061792031303020455552"},
        {"screader.genEMVCAPModeFT",
         dataOf({{"hiddenData", "ab"}, {"visibleData", "Pay 100 EUR"}, {"language", "de"}}),
         "8012060116C3026162C40B50617920313030204555525F2D026465"},
    };
    // Each case starts from an empty log and must send exactly one command. The card's default
    // reply supplies secureCode 12345 and status 9000.
    for (const Case& c : cases) {
        card.clearLog();
        json::Object reply = call(c.api, c.data);
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << c.command;
        EXPECT_EQ(reply["secureCode"].ToString(), "12345") << c.command;
        EXPECT_EQ(reply["resultCode"].ToString(), "9000");
        EXPECT_EQ(reply["additionalData"].ToString(), "");
        EXPECT_EQ(card.commands(), std::vector<std::string>{c.command});
    }
}

TEST_F(ProcessorStack, EmvCapRefusalsSendNothing) {
    initialized();
    struct Case {
        const char* api;
        json::Object data;
        int code;
        const char* integrationError;
    };
    // Cases with an integrationError are refused while the arguments are read. The others return a
    // returnCode and still carry secureCode, additionalData and resultCode. No case sends anything
    // to the card.
    const Case cases[] = {
        {"screader.genEMVCAPMode1", dataOf({{"challenge", "1"}, {"amount", "1"}, {"currency", "1"}}), 0,
         "Missing or invalid arg 'language' (string)"},
        {"screader.genEMVCAPMode1", dataOf({{"challenge", 12}, {"language", "en"}}), 0,
         "Missing or invalid arg 'challenge' (string)"},
        {"screader.genEMVCAPMode2TDS", dataOf({{"dataFields", json::Array()}, {"language", "en"}}), 16, nullptr},
        {"screader.genEMVCAPMode2TDS", dataOf({{"dataFields", "1234"}, {"language", "en"}}), 0,
         "Missing or invalid arg 'dataFields' (array of strings)"},
        {"screader.genEMVCAPMode2TDS",
         dataOf({{"dataFields", strings({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", ""})},
                 {"language", "en"}}),
         15, nullptr},
        {"screader.genEMVCAPMode2TDS", dataOf({{"dataFields", strings({""})}, {"language", "e1"}}), 31, nullptr},
        {"screader.genEMVCAPMode3", dataOf({{"challenge", "null"}, {"language", "en"}}), 11, nullptr},
        {"screader.genEMVCAPModeFT", dataOf({{"hiddenData", ""}, {"visibleData", "short"}, {"language", ""}}), 33,
         nullptr},
    };
    for (const Case& c : cases) {
        json::Object reply = call(c.api, c.data);
        if (c.integrationError != nullptr) {
            EXPECT_EQ(reply["integrationError"].ToString(), c.integrationError);
        } else {
            EXPECT_EQ(reply["returnCode"].ToInt(), c.code);
            EXPECT_TRUE(reply.HasKey("secureCode") && reply.HasKey("additionalData") && reply.HasKey("resultCode"));
        }
    }
    // A number among the dataFields is refused just like a plain string in their place.
    json::Array tds;
    tds.push_back(json::Value(1234));
    EXPECT_EQ(call("screader.genEMVCAPMode2TDS", dataOf({{"dataFields", tds}, {"language", ""}}))["integrationError"]
                  .ToString(),
              "Missing or invalid arg 'dataFields' (array of strings)");
    // None of the refused requests reached the card.
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(ProcessorStack, EmvCapReplyStatusWordsAndAdditionalData) {
    // The matching rule's replies are given in turn, one for each of the three calls below.
    insertCardWithRules(R"([{"match": "80120301", "replies": ["69F0", "6985", "C1020000CA0348692190009000"]}])");
    initialized();
    const json::Object mode2 = dataOf({{"language", ""}});
    json::Object reply = call("screader.genEMVCAPMode2", mode2);
    // The first status word maps to returnCode 28, the second to 20 with the status word in the
    // message, and the third reply succeeds with additionalData but no secure code.
    EXPECT_EQ(reply["returnCode"].ToInt(), 28);
    EXPECT_EQ(reply["resultCode"].ToString(), "69F0");
    reply = call("screader.genEMVCAPMode2", mode2);
    EXPECT_EQ(reply["returnCode"].ToInt(), 20);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Card command failed with error code: 6985");
    reply = call("screader.genEMVCAPMode2", mode2);
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["secureCode"].ToString(), "");
    EXPECT_EQ(reply["additionalData"].ToString(), "Hi!");
}

TEST_F(ProcessorStack, CardCommandsNeedAnInitializedReader) {
    json::Object reply = call("screader.processCommand", dataOf({{"command", "00B0000004"}}));
    // Every card command needs initializeReader first and returns 24 without it. endTransaction
    // still returns an empty reply.
    EXPECT_EQ(reply["returnCode"].ToInt(), 24);
    EXPECT_EQ(reply["response"].ToString(), "");
    EXPECT_EQ(reply["resultCode"].ToString(), "");
    EXPECT_EQ(call("screader.secureTransferGetMethods")["returnCode"].ToInt(), 24);
    EXPECT_EQ(call("screader.genEMVCAPMode2", dataOf({{"language", ""}}))["returnCode"].ToInt(), 24);
    EXPECT_EQ(call("screader.beginTransaction")["returnCode"].ToInt(), 24);
    EXPECT_EQ(call("screader.endTransaction").size(), 0u);
    EXPECT_TRUE(card.commands().empty());
}

TEST_F(ProcessorStack, TransactionsAndRawCommands) {
    insertCardWithRules(R"([{"match": "00B0", "replies": ["CAFE9000"]}])");
    initialized();
    json::Object reply = call("screader.beginTransaction");
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["returnMessage"].ToString(), "Success.");
    // A successful beginTransaction reply holds only returnCode and returnMessage.
    EXPECT_EQ(reply.size(), 2u);
    reply = call("screader.processCommand", dataOf({{"command", "00B0000002"}}));
    EXPECT_EQ(reply["response"].ToString(), "CAFE9000");
    EXPECT_EQ(reply["resultCode"].ToString(), "9000");
    EXPECT_EQ(call("screader.endTransaction").size(), 0u);
    // Ending a transaction twice is accepted; both replies are empty.
    EXPECT_EQ(call("screader.endTransaction").size(), 0u);
    // A command with an odd number of digits, seven here, is refused with 19.
    EXPECT_EQ(call("screader.processCommand", dataOf({{"command", "00B0000"}}))["returnCode"].ToInt(), 19);
    EXPECT_EQ(call("screader.processCommand")["integrationError"].ToString(),
              "Missing or invalid arg 'command' (string)");
}

// Builds a repeatable hex text: digit i is (7i + i/16) mod 16, so 0, 7, E, … from the start, with
// each later block of 16 digits shifted by one more so blocks differ.
std::string structureOf(size_t digits) {
    std::string text;
    for (size_t i = 0; i < digits; ++i)
        text += "0123456789ABCDEF"[(i * 7 + i / 16) % 16];
    return text;
}

// Hashes the bytes the hex stands for and returns the digest as hex, the stxResponse the card is
// expected to give.
std::string sha256Hex(const std::string& hex) {
    const Bytes bytes = hexToBytes(hex);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return bytesToHex(digest, sizeof digest);
}

TEST_F(ProcessorStack, SecureTransferSendsPiecesInOrder) {
    initialized();
    // An argument the API does not use is ignored.
    json::Object reply = call("screader.secureTransferGetMethods", dataOf({{"ignored", 1}}));
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["stxMethods"].ToString(), "01020304");
    reply = call("screader.secureTransferInit", dataOf({{"stxInit", "0011223344556677"}}));
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["stxFormatPars"].ToString(), "01020011223344556677");
    EXPECT_EQ(card.commands(), (std::vector<std::string>{"F195F7E401FF", "F195F7E409FE0011223344556677"}));

    struct Case {
        size_t digits;
        std::vector<std::pair<std::string, size_t>> pieces;  // sequence byte, piece digits
    };
    // A structure of up to 500 digits goes as one piece with sequence byte 00. Longer ones are
    // split into 500-digit pieces marked 01 for the first, 03 for the middle ones and 02 for the
    // last; for example, 1200 digits become 500, 500 and 200.
    const Case cases[] = {
        {400, {{"00", 400}}},
        {1000, {{"01", 500}, {"02", 500}}},
        {1200, {{"01", 500}, {"03", 500}, {"02", 200}}},
    };
    for (const Case& c : cases) {
        card.clearLog();
        const std::string structure = structureOf(c.digits);
        reply = call("screader.secureTransferSign", dataOf({{"stxStructure", structure}}));
        EXPECT_EQ(reply["returnCode"].ToInt(), 0) << c.digits;
        EXPECT_EQ(reply["stxResponse"].ToString(), sha256Hex(structure));
        const std::vector<std::string> sent = card.commands();
        ASSERT_EQ(sent.size(), c.pieces.size());
        size_t at = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Each command is the prefix, then the length of the data, then the data: the sequence
            // byte followed by the next piece of the structure.
            const std::string data = c.pieces[i].first + structure.substr(at, c.pieces[i].second);
            EXPECT_EQ(sent[i], "F195F7E4" + lengthHex(data) + data);
            at += c.pieces[i].second;
        }
    }
}

TEST_F(ProcessorStack, SecureTransferCollectsAChainedResponse) {
    removeCard();
    // The card is restarted with an option that makes it return its response in three parts.
    insertCard({"--stx-response-parts", "3"});
    initialized();
    const std::string structure = structureOf(16);
    json::Object reply = call("screader.secureTransferSign", dataOf({{"stxStructure", structure}}));
    EXPECT_EQ(reply["returnCode"].ToInt(), 0);
    EXPECT_EQ(reply["stxResponse"].ToString(), sha256Hex(structure));
    // The first command's length byte 09 counts the sequence byte plus the 8 bytes of a 16-digit
    // structure. The two follow-up commands fetch the remaining parts.
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{"F195F7E40900" + structure, "F195F7E40110", "F195F7E40110"}));
}

TEST_F(ProcessorStack, SecureTransferRefusalsAndSequenceErrors) {
    insertCardWithRules(R"([{"match": "F195F7E401FF", "replies": ["FF0102039000", "6A80"]},
                            {"match": "F195F7E409FE", "replies": ["FF01020304050607089000"]},
                            {"match": "F195F7E40500", "replies": ["109000", "019000"]},
                            {"match": "F195F7E4FB01", "replies": ["009000"]},
                            {"match": "F195F7E40110", "replies": ["03)" + std::string(500, 'A') + R"(9000"]}])");
    initialized();
    // The first reply of each rule gives returnCode 2 for GetMethods and for Init. The second
    // GetMethods reply, 6A80, gives 20 with that status word.
    EXPECT_EQ(call("screader.secureTransferGetMethods")["returnCode"].ToInt(), 2);
    json::Object reply = call("screader.secureTransferGetMethods");
    EXPECT_EQ(reply["returnCode"].ToInt(), 20);
    EXPECT_EQ(reply["resultCode"].ToString(), "6A80");
    EXPECT_EQ(call("screader.secureTransferInit", dataOf({{"stxInit", "0011223344556677"}}))["returnCode"].ToInt(), 2);
    // Fifteen digits give 37 and a non-hex digit gives 18.
    const std::pair<const char*, int> refused[] = {
        {"001122334455667", 37}, {"00112233445566G7", 18}};
    for (const auto& r : refused)
        EXPECT_EQ(call("screader.secureTransferInit", dataOf({{"stxInit", r.first}}))["returnCode"].ToInt(), r.second);
    // An odd number of digits in the structure gives 39, and non-hex digits give 18.
    const std::pair<const char*, int> badStructures[] = {{"0011223", 39}, {"001122334", 39}, {"001122GG", 18}};
    for (const auto& r : badStructures)
        EXPECT_EQ(call("screader.secureTransferSign", dataOf({{"stxStructure", r.first}}))["returnCode"].ToInt(),
                  r.second);
    card.clearLog();
    // Type 10 to the only piece, then type 00 to the first of two.
    EXPECT_EQ(call("screader.secureTransferSign", dataOf({{"stxStructure", "00112233"}}))["returnCode"].ToInt(), 38);
    // The first piece of 1000 digits is 250 bytes plus the sequence byte, 251 or FB, which matches
    // the rule whose reply 00 leads to 38.
    EXPECT_EQ(call("screader.secureTransferSign", dataOf({{"stxStructure", structureOf(1000)}}))["returnCode"].ToInt(),
              38);
    // A response that never ends is cut.
    reply = call("screader.secureTransferSign", dataOf({{"stxStructure", "00112233"}}));
    // This time the 00112233 rule gives its second reply, and every follow-up returns more data
    // with no end. The transfer is cut after between 250 and 300 commands and returns 38.
    EXPECT_EQ(reply["returnCode"].ToInt(), 38);
    EXPECT_GT(card.commands().size(), 250u);
    EXPECT_LT(card.commands().size(), 300u);
}

}  // namespace
