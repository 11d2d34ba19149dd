// The property read of every token against the simulated token, and its cache.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include "KVTokenErrors.h"
#include "SecureChannelMessage.h"
#include "SimulatedSCToken.h"
#include "TokenBytes.h"

using namespace std::chrono_literals;

namespace {

// Sets up two properties, 1 and 3, on serial ABC1234567. Each call builds a new token, so each
// test starts with an empty cache and no recorded requests.
std::shared_ptr<SimulatedSCToken> simulated() {
    simtoken::TokenScenario scenario;
    scenario.serial = "ABC1234567";
    scenario.properties = {{1, bytesOf("4B56")}, {3, bytesOf("0102")}};
    return std::make_shared<SimulatedSCToken>(scenario);
}

// Returns the code of a thrown SCToken::ErrorException, or 0 when the call returns. Any other
// exception type, such as KVTokenErrors::Exception, passes through to the test.
int32_t tokenCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const SCToken::ErrorException& e) {
        return e.code;
    }
    return 0;
}

// An answer that is not the function response to this very request.
std::vector<simtoken::Faults> wrongReplies() {
    // Each of the seven entries sets one fault field and leaves the rest at their defaults, so
    // each reply is wrong in one field.
    std::vector<simtoken::Faults> faults(7);
    faults[0].flipNonce = true;
    faults[1].replySerial = "ABC7654321";
    faults[2].replyFunctionId = 3;
    faults[3].status = 9;
    faults[4].errorCode = 6;
    faults[5].errorCode = 0;
    faults[6].replyVersion = 1;
    return faults;
}

}  // namespace

TEST(PropertyRead, CacheableIdsAreReadOnceOthersEveryTime) {
    auto token = simulated();
    EXPECT_EQ(hexOf(token->getProperty(1, 30s)), "4B56");
    EXPECT_EQ(hexOf(token->getProperty(1, 30s)), "4B56");
    // The second read of property 1 came from the cache, so there is still only one request.
    EXPECT_EQ(token->simulator().requests().size(), 1u);
    EXPECT_EQ(hexOf(token->getProperty(3, 30s)), "0102");
    EXPECT_EQ(hexOf(token->getProperty(3, 30s)), "0102");
    // Both reads of property 3 went to the token: 1 + 2 = 3 requests.
    EXPECT_EQ(token->simulator().requests().size(), 3u);

    // The request is function 1 with the one byte of the property id, in a fresh-nonce message.
    const auto requests = token->simulator().requests();
    // requests[1] and requests[2] are the two reads of property 3. In the hex text, characters 0
    // to 13 are the 7 bytes before the nonce, 14 to 29 are the 8-byte nonce, and the rest is the
    // payload. So the last check shows that each request draws its own nonce.
    EXPECT_EQ(hexOf(requests[1]).substr(0, 14), "00C0404412D687");
    EXPECT_EQ(hexOf(requests[1]).substr(30), "0801010103" "00");
    EXPECT_NE(hexOf(requests[1]).substr(14, 16), hexOf(requests[2]).substr(14, 16));
}

TEST(PropertyRead, OnlyVerifiedRepliesAreTakenOrCached) {
    // A fresh token per fault keeps the cache empty. After the refused reply (-105) the faults are
    // cleared, and the next read must go to the token again, which is the second request.
    for (const simtoken::Faults& fault : wrongReplies()) {
        auto token = simulated();
        token->simulator().setFaults(fault);
        EXPECT_EQ(tokenCode([&] { token->getProperty(1, 30s); }), -105);
        token->simulator().setFaults({});
        EXPECT_EQ(hexOf(token->getProperty(1, 30s)), "4B56") << "the refused reply was not cached";
        EXPECT_EQ(token->simulator().requests().size(), 2u);
    }
}

TEST(PropertyRead, MissingPropertyAndEmptyReply) {
    auto token = simulated();
    EXPECT_EQ(tokenCode([&] { token->getProperty(9, 30s); }), -105) << "the token answers status 4";

    // A token that answers nothing at all.
    class Silent final : public SCToken {
    public:
        std::string getSerial() override { return "ABC1234567"; }
        bool isConnected() override { return true; }
        // Returns the reply field, which is empty unless set, so getProperty, inherited from
        // SCToken, gets no bytes back and also ends in -105.
        std::vector<uint8_t> transmit(const std::vector<uint8_t>&, std::chrono::milliseconds) override {
            return reply;
        }
        std::string getName() override { return ""; }
        void ping() override {}
        void abort() override {}
        std::vector<uint8_t> reply;
    };
    auto silent = std::make_shared<Silent>();
    EXPECT_EQ(tokenCode([&] { silent->getProperty(1, 30s); }), -105);
}

TEST(PropertyRead, ReplyWithoutPropertyIsMinus104) {
    simtoken::TokenScenario scenario;
    scenario.serial = "ABC1234567";
    scenario.properties = {{2, {}}};
    auto token = std::make_shared<SimulatedSCToken>(scenario);
    // A property that exists but holds no bytes gives -104, which sets it apart from the -105 of a
    // refused or missing reply.
    EXPECT_EQ(tokenCode([&] { token->getProperty(2, 30s); }), -104);
}

namespace {

// Both return 0, which OpenSSL takes as failure from the byte callbacks and as an unseeded
// generator from the status callback.
int failingBytes(unsigned char*, int) { return 0; }
int failingStatus() { return 0; }

// Makes the OpenSSL generator fail until destroyed.
class FailingRandom {
public:
    // Keeps the method in use so the destructor can put it back. The value-initialized method
    // leaves every callback it does not set as null.
    FailingRandom() : previous(RAND_get_rand_method()) {
        method.bytes = failingBytes;
        method.pseudorand = failingBytes;
        method.status = failingStatus;
        RAND_set_rand_method(&method);
    }
    ~FailingRandom() { RAND_set_rand_method(previous); }

private:
    RAND_METHOD method{};
    const RAND_METHOD* previous;
};

}  // namespace

TEST(PropertyRead, AFailingGeneratorSendsNoRequest) {
    auto token = simulated();
    FailingRandom failing;
    ByteBuffer nonce;
    // While the generator fails, generateNonce returns false and leaves the buffer empty.
    EXPECT_FALSE(generateNonce(nonce));
    EXPECT_TRUE(nonce.empty());
    // The failure arrives as KVTokenErrors::Exception -5515, not as the SCToken::ErrorException
    // that tokenCode catches, and it stops the read before anything is sent.
    try {
        token->getProperty(1, 30s);
        ADD_FAILURE() << "no exception";
    } catch (const KVTokenErrors::Exception& e) {
        EXPECT_EQ(e.code, -5515);
    }
    EXPECT_TRUE(token->simulator().requests().empty());
}
