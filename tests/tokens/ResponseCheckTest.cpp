// A function response checked against its request, in the order the checks run.
#include <gtest/gtest.h>

#include "FunctionExchange.h"
#include "KVTokenErrors.h"
#include "SimWire.h"
#include "TokenBytes.h"

namespace {

const std::string serial = "ABC1234567";

// The request as sent, plus its nonce as plain bytes so that replies can echo it.
struct Sent {
    SecureChannelMessage request;
    simtoken::Bytes nonce;
};

// Builds a function 3 request for serial into a 128-byte buffer and keeps a copy of its nonce.
Sent functionThree() {
    FunctionMessage body;
    body.setFunctionId(3);
    ByteBuffer encoded(128);
    Sent sent;
    sent.request = buildFunctionRequest(body, serial, encoded);
    sent.nonce = sent.request.getNonce().toVector();
    return sent;
}

// The check's code for a reply; 0 when it passes.
int32_t checked(const Sent& sent, const simtoken::Bytes& reply) {
    try {
        checkFunctionResponse(ByteBuffer::of(reply), sent.request, 3, serial);
    } catch (const KVTokenErrors::Exception& e) {
        return e.code;
    }
    return 0;
}

// Builds a wire message that echoes the request's nonce, with the given header fields and hex
// body. The serial defaults to the request's.
simtoken::Bytes reply(const Sent& sent, int version, int type, int protection, const std::string& body,
                      std::string replySerial = serial) {
    simtoken::WireMessage message{version, type, protection, std::move(replySerial), sent.nonce,
                                  simtoken::fromHex(body)};
    return simtoken::writeMessage(message);
}

}  // namespace

TEST(ResponseCheck, EachMismatchHasItsCode) {
    const Sent sent = functionThree();
    simtoken::Bytes flipped = reply(sent, 0, 35, 0, "0801030100");
    // Bytes 7 to 14 hold the nonce, after the 2-byte header and the 5-byte serial, so this changes
    // the nonce's last byte.
    flipped[14] ^= 1;
    simtoken::Bytes tagged = reply(sent, 0, 35, 1, "0801030100" "0000000000000000");
    struct Case {
        const char* what;
        simtoken::Bytes reply;
        int32_t code;
    };
    // The cases follow the order the checks run. Version 1 with type 63 gives -5322 rather than an
    // error code, so the version is checked before the type. An error message passes its own byte
    // up as the code (6), except byte 0, which gives -7000. A status s up to 999 gives -6000 - s
    // (7 gives -6007), while the two-byte status 0400, which is 1024, gives -6000.
    const Case cases[] = {
        {"a valid response", reply(sent, 0, 35, 0, "0801030100"), 0},
        {"no message", simtoken::fromHex("08C0"), -5324},
        {"another version", reply(sent, 1, 35, 0, "0801030100"), -5322},
        {"a version before the type", reply(sent, 1, 63, 0, "06"), -5322},
        {"an error message", reply(sent, 0, 63, 0, "06"), 6},
        {"an error message of byte 0", reply(sent, 0, 63, 0, "00"), -7000},
        {"a request for a response", reply(sent, 0, 3, 0, "0801030100"), -5319},
        {"another protection type", tagged, -5321},
        {"another serial", reply(sent, 0, 35, 0, "0801030100", "ABC1234568"), -5323},
        {"another nonce", flipped, -5320},
        {"another body version", reply(sent, 0, 35, 0, "0701030100"), -5325},
        {"a cut body", reply(sent, 0, 35, 0, "080103"), -5324},
        {"another function", reply(sent, 0, 35, 0, "0801040100"), -5327},
        {"a status", reply(sent, 0, 35, 0, "0801030107"), -6007},
        {"a two-byte status above 999", reply(sent, 0, 35, 0, "080103020400"), -6000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checked(sent, c.reply), c.code) << c.what;
}

TEST(ResponseCheck, StatusAndErrorTextsTravelWithTheirCodes) {
    const Sent sent = functionThree();
    try {
        checkFunctionResponse(ByteBuffer::of(reply(sent, 0, 35, 0, "0801030109")), sent.request, 3, serial);
        ADD_FAILURE() << "status 9 passed";
    } catch (const KVTokenErrors::Exception& e) {
        // Status 9 gives -6000 - 9, and its text comes with it.
        EXPECT_EQ(e.code, -6009);
        EXPECT_EQ(e.message,
                  "The KEYVALE device has the PIN locked and requires unlock procedure by challenge/response unlock.");
    }
}
