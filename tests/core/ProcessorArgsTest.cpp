/*
 * Tests Processor's static argument checks and helpers against parsed JSON, its integration error
 * object, its event callback, and the base Context hooks. The kind checks run from one table. Each
 * row parses an object and compares all seven helpers for member "v" at once, so a new kind of
 * value needs only one row.
 */
#include <gtest/gtest.h>

#include "core/Processor.h"
#include "core/json/Json.h"

namespace {

struct ArgCase {
    const char* data;
    bool string, stringOrNull, null, boolean, integer, array, stringArray;
};

// Each row: the member "v" of the data object and what every helper answers for it.
const ArgCase argCases[] = {
    {R"({"v":"x"})", true, true, false, false, false, false, false},
    {R"({"v":null})", false, true, true, false, false, false, false},
    {R"({"v":true})", false, false, false, true, false, false, false},
    {R"({"v":5})", false, false, false, false, true, false, false},
    {R"({"v":5.0})", false, false, false, false, false, false, false},
    {R"({"v":5e0})", false, false, false, false, false, false, false},
    {R"({"v":[]})", false, false, false, false, false, true, true},
    {R"({"v":["a","b"]})", false, false, false, false, false, true, true},
    {R"({"v":["a",1,"b"]})", false, false, false, false, false, true, false},
    {R"({"v":{}})", false, false, false, false, false, false, false},
    {R"({"w":"x"})", false, false, false, false, false, false, false},
};

TEST(ProcessorArgs, HelpersAnswerByKind) {
    // By the table, integers written with a fraction or an exponent fail hasIntArg, and an empty
    // array passes both array checks. Null passes hasStringOrNullArg, and a missing "v" fails all
    // seven.
    for (const ArgCase& c : argCases) {
        // SCOPED_TRACE adds the row's JSON to every failure message in this iteration.
        SCOPED_TRACE(c.data);
        const json::Value data = json::Deserialize(c.data);
        // A row must parse as an object; ASSERT ends the test here rather than checking the
        // helpers on another kind of value.
        ASSERT_EQ(data.GetType(), json::ObjectVal);
        EXPECT_EQ(Processor::hasStringArg(data, "v"), c.string);
        EXPECT_EQ(Processor::hasStringOrNullArg(data, "v"), c.stringOrNull);
        EXPECT_EQ(Processor::hasNullArg(data, "v"), c.null);
        EXPECT_EQ(Processor::hasBoolArg(data, "v"), c.boolean);
        EXPECT_EQ(Processor::hasIntArg(data, "v"), c.integer);
        EXPECT_EQ(Processor::hasArrayArg(data, "v"), c.array);
        EXPECT_EQ(Processor::hasStringArrayArg(data, "v"), c.stringArray);
    }
}

TEST(ProcessorArgs, HelpersLeaveDataUnchanged) {
    const json::Value data = json::Deserialize(R"({"a":1})");
    // Looking up a missing name must not add it to the object, as the unchanged serialization
    // shows.
    EXPECT_FALSE(Processor::hasStringArg(data, "missing"));
    EXPECT_EQ(json::Serialize(data), R"({"a":1})");
}

TEST(ProcessorArgs, IntegrationErrorObject) {
    // argumentError builds the message text and integrationError wraps it: returnCode becomes the
    // string "undefined" and returnMessage gets the prefix "Integration Error. ".
    const json::Object error =
        Processor::integrationError(Processor::argumentError("challenge", "string"));
    EXPECT_EQ(json::Serialize(error),
              R"J({"integrationError":"Missing or invalid arg 'challenge' (string)",)J"
              R"J("returnCode":"undefined",)J"
              R"J("returnMessage":"Integration Error. Missing or invalid arg 'challenge' (string)"})J");
}

TEST(ProcessorArgs, ToStringVector) {
    // Empty strings are kept as elements.
    EXPECT_EQ(Processor::toStringVector(json::Deserialize(R"(["a","","c"])")),
              (std::vector<std::string>{"a", "", "c"}));
    EXPECT_TRUE(Processor::toStringVector(json::Deserialize("[]")).empty());
    // A non-string element and a non-array value both throw runtime_error but with different
    // messages, so each case checks the text.
    try {
        Processor::toStringVector(json::Deserialize(R"(["a",1])"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "json mValueType==StringVal required");
    }
    try {
        Processor::toStringVector(json::Value("x"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "json mValueType==ArrayVal required");
    }
}

struct RecordingProcessor : Processor {
    json::Object process(json::Value, Context*) override { return {}; }
};

TEST(ProcessorEvents, EmitEventCallsCallbackOnCallingThread) {
    RecordingProcessor processor;
    Context context;
    std::string seenName;
    Context* seenContext = nullptr;
    json::Object seenData;
    // Captures by reference; the checks right after emitEvent rely on the callback having run
    // before emitEvent returns.
    processor.setEventCallback([&](std::string name, json::Object data, Context* c) {
        seenName = name;
        seenData = data;
        seenContext = c;
    });
    json::Object data;
    data["readerName"] = "R1";
    processor.emitEvent("onCardInserted", data, &context);
    EXPECT_EQ(seenName, "onCardInserted");
    EXPECT_EQ(seenContext, &context);
    EXPECT_EQ(json::Serialize(seenData), R"({"readerName":"R1"})");
}

TEST(ContextDefaults, HooksAnswerFalse) {
    Context context;
    // abort on a base Context has no effect, and isAborted stays false.
    context.abort();
    EXPECT_FALSE(context.isAborted());
    EXPECT_FALSE(context.isBusy());
}

}  // namespace
