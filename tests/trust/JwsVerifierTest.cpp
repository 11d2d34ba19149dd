/*
 * Checks the verifier from makeJwsVerifier. It tests which PEM key texts it accepts, and that
 * verify returns the payload of a compact JWS signed by the matching key under RSA PKCS#1 v1.5 and
 * PSS. It also tests that verify returns an empty string for forged, foreign-key, unsigned or
 * malformed input. Signed documents come from signJws, which runs a helper script with keys made
 * once per process.
 */
#include "TestSupport.h"
#include "trust/JwsVerifier.h"

#include <gtest/gtest.h>

using trusttest::signJws;
using trusttest::testKey;

namespace {

// In the raw literal the JSON holds a\\.test, which JSON decoding turns into the pattern text
// a\.test.
const std::string kPayload = R"({"whitelist":["https://a\\.test"],"latency":60})";

TEST(JwsVerifierTest, KeyForms) {
    EXPECT_NO_THROW(makeJwsVerifier(testKey("public.pem")));
    EXPECT_NO_THROW(makeJwsVerifier(testKey("private.pem")));
    // The PKCS#1 public form also says "PUBLIC KEY" but is not SubjectPublicKeyInfo.
    EXPECT_THROW(makeJwsVerifier(testKey("public-pkcs1.pem")), JwsKeyError);
    // An empty text throws, and so does a PEM frame whose body is no valid key.
    EXPECT_THROW(makeJwsVerifier(""), JwsKeyError);
    EXPECT_THROW(makeJwsVerifier("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"), JwsKeyError);
}

TEST(JwsVerifierTest, AcceptsRsaSignaturesOfTheKey) {
    auto fromPublic = makeJwsVerifier(testKey("public.pem"));
    auto fromPrivate = makeJwsVerifier(testKey("private.pem"));
    for (const char* alg : {"RS256", "RS512", "PS256", "PS512"}) {
        const std::string jws = signJws(kPayload, alg);
        EXPECT_EQ(fromPublic->verify(jws), kPayload) << alg;
        EXPECT_EQ(fromPrivate->verify(jws), kPayload) << alg;
    }
}

TEST(JwsVerifierTest, PayloadKeepsEmbeddedNulBytes) {
    // Three bytes with a NUL in the middle; a comparison that stopped at the NUL would see only
    // "a".
    const std::string payload("a\0b", 3);
    EXPECT_EQ(makeJwsVerifier(testKey("public.pem"))->verify(signJws(payload)), payload);
}

// Sets the second character of the payload part (the first dot's index plus two) to 'A', or to 'B'
// if it was 'A'. The payload therefore always differs while the signature stays as it was. Expects
// the text to hold a dot.
std::string flipPayloadBit(std::string jws) {
    const size_t at = jws.find('.') + 2;
    jws[at] = jws[at] == 'A' ? 'B' : 'A';
    return jws;
}

TEST(JwsVerifierTest, RefusesForgedOrDamagedDocuments) {
    auto verifier = makeJwsVerifier(testKey("public.pem"));
    const std::string good = signJws(kPayload);
    ASSERT_EQ(verifier->verify(good), kPayload);
    const struct {
        const char* name;
        std::string jws;
    } cases[] = {
        {"unsigned", signJws(kPayload, "none")},
        {"HMAC keyed with the public key", signJws(kPayload, "HS256", "public.pem")},
        {"other key", signJws(kPayload, "RS256", "other-private.pem")},
        {"payload bit flipped", flipPayloadBit(good)},
        {"trailing line end", good + "\n"},
        {"leading blank", " " + good},
        {"signature cut", good.substr(0, good.size() - 4)},
        {"two parts", good.substr(0, good.rfind('.'))},
        {"empty", ""},
        {"not base64", "!!.!!.!!"},
        {"padding after a lone character, in each part", "e=.e30.abcd"},
        {"padding after a lone character in the payload", "eyJhbGciOiJSUzI1NiJ9.e=.abcd"},
        {"padding after a lone character in the signature", good.substr(0, good.rfind('.')) + ".a="},
        {"a part of a length base64url never has", good.substr(0, good.rfind('.')) + ".abcde"},
    };
    // Every case must yield the empty string; an exception would fail the test as well.
    for (const auto& c : cases)
        EXPECT_EQ(verifier->verify(c.jws), "") << c.name;
    // A failure leaves the verifier usable.
    EXPECT_EQ(verifier->verify(good), kPayload);
}

}  // namespace
