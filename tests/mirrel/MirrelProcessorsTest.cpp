/*
 * Exercises the GetTokenInfo and GenerateOTP processors in this process, with the fixture's
 * context standing in for the USB transport. Each exchange goes to mirrel_sim::answerBits under
 * the fixture's faults, or throws an InternalException carrying the failure text when that is set.
 * The exchanges counter shows whether a call reached the token at all, so argument errors and
 * unknown ids can be shown to stop before any exchange. Replies are read as JSON members:
 * returnCode, returnMessage and the processor's own member.
 */
#include <gtest/gtest.h>

#include "MirrelContext.h"
#include "MirrelProcessors.h"
#include "TokenModel.h"
#include "core/json/Json.h"

using namespace mirrel;

namespace {

// The processors over a context whose transport is the simulated token's logic.
class MirrelProcessors : public ::testing::Test {
protected:
    json::Object call(Processor& processor, const std::string& data) {
        return processor.process(json::Deserialize(data), &context);
    }
    std::string text(const json::Object& reply, const char* key) { return json::Value(reply)[key].ToString(); }
    int code(const json::Object& reply) { return json::Value(reply)["returnCode"].ToInt(); }

    // Faults the simulated token applies to each answer; tests set them and clear them with faults
    // = {}.
    mirrel_sim::TokenFaults faults;
    std::string failure;
    int exchanges = 0;
    // The attempt is counted before failure is checked, so a thrown exchange still counts. The
    // second lambda always returns the same int64, so anything the context derives from it is the
    // same in every run.
    MirrelContext context{[this](const std::string& bits) {
                              ++exchanges;
                              if (!failure.empty())
                                  throw MirrelDriver::InternalException(failure);
                              return mirrel_sim::answerBits(bits, faults);
                          },
                          [] { return std::int64_t{1765790000}; }};
    MirrelProcessorGetTokenInfo info;
    MirrelProcessorGenerateOTP otp;
};

}  // namespace

TEST_F(MirrelProcessors, TokenInfoForEveryIdAndUnknownIds) {
    const std::pair<int, const char*> ids[] = {
        {2, "0102030405060708"}, {3, "4d6972656c000001"}, {4, "0123456789"}, {6, "00000000000003e8"},
        {9, "a5a5a5a5"},         {10, "1122334455667788"}, {11, "deadbeef"}, {12, "1.000000"},
    };
    for (const auto& [id, expected] : ids) {
        const json::Object reply = call(info, R"({"commandId":)" + std::to_string(id) + "}");
        EXPECT_EQ(code(reply), 0) << id;
        EXPECT_EQ(text(reply, "returnMessage"), "Success.") << id;
        EXPECT_EQ(text(reply, "info"), expected) << id;
    }
    // Reset so that the count below covers only the unknown id.
    exchanges = 0;
    const json::Object unknown = call(info, R"({"commandId":5})");
    // Id 5 is absent from the table above and is refused with -3030 before any exchange.
    EXPECT_EQ(code(unknown), -3030);
    EXPECT_EQ(text(unknown, "returnMessage"), "Unknown GetTokenInfo CommandID.");
    EXPECT_EQ(text(unknown, "info"), "");
    EXPECT_EQ(exchanges, 0);
}

TEST_F(MirrelProcessors, ArgumentErrorsReachNoToken) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"commandId":4.0})", "Missing or invalid arg 'commandId' (int)"},
        {R"({"commandId":"4"})", "Missing or invalid arg 'commandId' (int)"},
        {R"({})", "Missing or invalid arg 'commandId' (int)"},
    };
    // A commandId given as 4.0, as the string "4", or not at all is rejected; only a JSON int
    // passes.
    for (const auto& [data, error] : cases)
        EXPECT_EQ(text(call(info, data), "integrationError"), error) << data;
    // staticVector is checked first: null and an empty string pass, while a number or a nonempty
    // string such as "00112233" fails. Only then is challenge checked, where a number fails too.
    const std::pair<const char*, const char*> otpCases[] = {
        {R"({})", "Missing or invalid arg 'staticVector' (string)"},
        {R"({"staticVector":null})", "Missing or invalid arg 'challenge' (string)"},
        {R"({"staticVector":5,"challenge":""})", "Missing or invalid arg 'staticVector' (string)"},
        {R"({"staticVector":"","challenge":12})", "Missing or invalid arg 'challenge' (string)"},
        {R"({"staticVector":"00112233","challenge":""})", "Missing or invalid arg 'staticVector' (string)"},
    };
    for (const auto& [data, error] : otpCases)
        EXPECT_EQ(text(call(otp, data), "integrationError"), error) << data;
    // None of the rejected requests reached the transport.
    EXPECT_EQ(exchanges, 0);
    // Text that is no hex escapes the processor as std::invalid_argument instead of becoming an
    // integrationError.
    EXPECT_THROW(call(otp, R"({"staticVector":"1z","challenge":""})"), std::invalid_argument);
}

TEST_F(MirrelProcessors, OtpWithDefaultsAndTheStatusPair) {
    // Null for both arguments takes the defaults; one exchange yields a 16-character OTP.
    const json::Object reply = call(otp, R"({"staticVector":null,"challenge":null})");
    EXPECT_EQ(code(reply), 0);
    EXPECT_EQ(text(reply, "returnMessage"), "Success.");
    EXPECT_EQ(text(reply, "otp").size(), 16u);
    EXPECT_EQ(exchanges, 1);

    // A 17-digit challenge is refused with -3334 and the message shown before any exchange, so the
    // count stays at 1.
    const json::Object tooLong = call(otp, R"({"staticVector":"","challenge":"12345678901234567"})");
    EXPECT_EQ(code(tooLong), -3334);
    EXPECT_EQ(text(tooLong, "returnMessage"), "Unknown Command ID.");
    EXPECT_EQ(exchanges, 1);
}

TEST_F(MirrelProcessors, FailuresAndTokenStatuses) {
    // Status byte 0x05 from the token becomes returnCode 5, with an empty message and empty info.
    faults.status = 0x05;
    json::Object reply = call(info, R"({"commandId":2})");
    EXPECT_EQ(code(reply), 5);
    EXPECT_EQ(text(reply, "returnMessage"), "");
    EXPECT_EQ(text(reply, "info"), "");

    // Clearing the faults first keeps the status fault from masking the CRC error.
    faults = {};
    faults.wrongCrc = true;
    reply = call(info, R"({"commandId":2})");
    EXPECT_EQ(code(reply), -3010);
    EXPECT_EQ(text(reply, "returnMessage"), "Mirrel USB Token response is INCORRECT: CRC Error.");

    // failure stays set for both processors. The one request holds commandId, staticVector and
    // challenge, so each processor finds its own arguments, and both report -3339 with the thrown
    // text wrapped in "Unknown Error [...]".
    failure = "SendInput returned 0";
    for (Processor* processor : std::initializer_list<Processor*>{&info, &otp}) {
        reply = processor->process(json::Deserialize(R"({"commandId":2,"staticVector":"","challenge":""})"), &context);
        EXPECT_EQ(code(reply), -3339);
        EXPECT_EQ(text(reply, "returnMessage"), "Unknown Error [SendInput returned 0]");
        const char* member = processor == &info ? "info" : "otp";
        EXPECT_EQ(text(reply, member), "");
    }
}
