/*
 * Tests json::Value, json::Object and json::Array directly. It covers how an int or double feeds
 * the numeric accessors, how a double becomes an int, and how copies, assignments and
 * self-assignment behave. It also checks the exact runtime_error text for an accessor of the wrong
 * kind, insertion by the writable index, size per kind, key order, HasKeys and array insertion.
 * Containers must copy deeply, so changing a copy never shows in the original.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/Value.h"

namespace {

// Returns the what() text of a runtime_error thrown by f, or "no error" when f returns; other
// exception types escape to the test.
template <typename F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(JsonValue, IntFeedsAllNumericAccessors) {
    json::Value v(7);
    EXPECT_EQ(json::IntVal, v.GetType());
    EXPECT_TRUE(v.IsNumeric());
    EXPECT_EQ(7, v.ToInt());
    EXPECT_EQ(7.0, v.ToDouble());
    EXPECT_EQ(7.0f, v.ToFloat());
    EXPECT_EQ(7, static_cast<int>(v));
    EXPECT_EQ(7.0, static_cast<double>(v));
}

TEST(JsonValue, DoubleTruncatesTowardZeroWithinRange) {
    struct Case {
        double in;
        int expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values in int range truncate toward zero, so -2147483648.9 gives INT_MIN exactly. Anything
    // beyond the range, including 2147483648.0, NaN and both infinities, also gives INT_MIN.
    // -2147483647 - 1 spells INT_MIN because 2147483648 alone is not an int literal.
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {2147483647.9, 2147483647},
        {-2147483648.9, -2147483647 - 1},
        {2147483648.0, -2147483647 - 1},
        {3e9, -2147483647 - 1},
        {-3e9, -2147483647 - 1},
        {nan, -2147483647 - 1},
        {inf, -2147483647 - 1},
        {-inf, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        json::Value v(c.in);
        EXPECT_EQ(json::DoubleVal, v.GetType());
        EXPECT_EQ(c.expected, v.ToInt()) << c.in;
    }
    // The stored double is kept, so an out-of-range value still reads back exactly as double and
    // float.
    json::Value big(3e9);
    EXPECT_EQ(3e9, big.ToDouble());
    EXPECT_EQ(3e9f, big.ToFloat());
}

TEST(JsonValue, CopyAndAssignmentKeepNumbersInStep) {
    json::Value d(2.5);
    json::Value copy(d);
    EXPECT_EQ(json::DoubleVal, copy.GetType());
    EXPECT_EQ(2, copy.ToInt());
    EXPECT_EQ(2.5f, copy.ToFloat());

    // Assigning an int over a string changes the kind entirely, and the string accessor then
    // throws.
    json::Value target("text");
    target = json::Value(-9);
    EXPECT_EQ(json::IntVal, target.GetType());
    EXPECT_EQ(-9.0, target.ToDouble());
    EXPECT_EQ("json mValueType==StringVal required", ErrorText([&] { target.ToString(); }));

    const json::Value& self = target;
    target = self;
    EXPECT_EQ(-9, target.ToInt());
}

TEST(JsonValue, WrongKindThrowsExactTextAndLeavesValue) {
    json::Value s("x");
    json::Value i(1);
    json::Value a{json::Array()};
    json::Value o{json::Object()};
    // Each message has the form json mValueType==<kind> required, and the three numeric accessors
    // share one message.
    const std::string numeric = "json mValueType==IsNumeric() required";
    const std::string object = "json mValueType==ObjectVal required";
    const std::string array = "json mValueType==ArrayVal required";
    EXPECT_EQ(numeric, ErrorText([&] { s.ToInt(); }));
    EXPECT_EQ(numeric, ErrorText([&] { s.ToFloat(); }));
    EXPECT_EQ(numeric, ErrorText([&] { s.ToDouble(); }));
    EXPECT_EQ(numeric, ErrorText([&] { json::Value().ToInt(); }));
    EXPECT_EQ("json mValueType==BoolVal required", ErrorText([&] { i.ToBool(); }));
    EXPECT_EQ("json mValueType==StringVal required", ErrorText([&] { i.ToString(); }));
    // Converting to std::string goes through the same check as ToString.
    EXPECT_EQ("json mValueType==StringVal required", ErrorText([&] { std::string t = i; }));
    EXPECT_EQ(object, ErrorText([&] { a.HasKey("k"); }));
    EXPECT_EQ(object, ErrorText([&] { a.HasKeys(std::vector<std::string>{"k"}); }));
    // The writable index on an array throws instead of turning it into an object.
    EXPECT_EQ(object, ErrorText([&] { a["k"]; }));
    EXPECT_EQ(object, ErrorText([&] { a.ToObject(); }));
    EXPECT_EQ(array, ErrorText([&] { o[std::size_t{0}]; }));
    EXPECT_EQ(array, ErrorText([&] { o.ToArray(); }));
    // A throwing accessor leaves its value as it was.
    EXPECT_EQ(json::ArrayVal, a.GetType());
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ("x", s.ToString());
}

TEST(JsonValue, WritableIndexInsertsNullMember) {
    json::Value o{json::Object()};
    EXPECT_FALSE(o.HasKey("k"));
    // The non-const operator[] adds a missing key as Null, so even a read through it changes
    // HasKey; ro reaches the const overload.
    EXPECT_EQ(json::NullVal, o["k"].GetType());
    EXPECT_TRUE(o.HasKey("k"));
    o["n"] = 5;
    o[std::string("s")] = "t";
    EXPECT_EQ(3u, o.size());
    const json::Value& ro = o;
    EXPECT_EQ(5, ro["n"].ToInt());
    EXPECT_EQ("t", ro[std::string("s")].ToString());
}

TEST(JsonValue, SizeByKind) {
    // A scalar, null included, counts as one, while a container counts its members.
    EXPECT_EQ(1u, json::Value().size());
    EXPECT_EQ(1u, json::Value("abc").size());
    EXPECT_EQ(1u, json::Value(true).size());
    EXPECT_EQ(0u, json::Value(json::Object()).size());
    EXPECT_EQ(0u, json::Value(json::Array()).size());
}

TEST(JsonObject, IteratesInKeyByteOrder) {
    json::Object o;
    o["b"] = 1;
    o["a"] = 2;
    o["B"] = 3;
    o["ab"] = 4;
    o["\xC3\xA9"] = 5;
    std::vector<std::string> keys;
    for (const auto& member : o) {
        keys.push_back(member.first);
    }
    // Keys sort by raw bytes: uppercase before lowercase, a prefix before its extensions, and the
    // two-byte é after all ASCII.
    EXPECT_EQ((std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}), keys);
}

TEST(JsonObject, HasKeysGivesFirstAbsentIndex) {
    json::Object partial;
    partial["a"] = 1;
    partial["c"] = 1;
    json::Object full = partial;
    full["b"] = 1;
    const std::vector<std::string> keys{"a", "b", "c"};
    const char* const cKeys[] = {"a", "b", "c"};
    // The result is the index of the first absent key, 1 for b here, or -1 when all are present.
    // The pointer-and-count form and Value's form agree.
    EXPECT_EQ(1, partial.HasKeys(keys));
    EXPECT_EQ(1, partial.HasKeys(cKeys, 3));
    EXPECT_EQ(-1, full.HasKeys(keys));
    EXPECT_EQ(-1, full.HasKeys(cKeys, 3));
    EXPECT_EQ(1, json::Value(partial).HasKeys(cKeys, 3));
    EXPECT_EQ(-1, json::Value(full).HasKeys(keys));
}

TEST(JsonObject, CopiesAreDeep) {
    json::Object inner;
    inner["x"] = 1;
    json::Object outer;
    outer["in"] = inner;
    json::Value original(outer);
    json::Value copy(original);
    copy["in"]["x"] = 2;
    EXPECT_EQ(1, original["in"]["x"].ToInt());
    EXPECT_EQ(2, copy["in"]["x"].ToInt());

    json::Object assigned;
    assigned["old"] = 1;
    // Assignment replaces the whole content, so the old key is gone.
    assigned = outer;
    EXPECT_FALSE(assigned.HasKey("old"));
    const json::Object& self = assigned;
    assigned = self;
    EXPECT_TRUE(assigned.HasKey("in"));
    assigned.Clear();
    EXPECT_EQ(0u, assigned.size());
    EXPECT_EQ(assigned.end(), assigned.find("in"));
}

TEST(JsonValue, AssignmentFromOwnMemberIsSafe) {
    json::Object inner;
    inner["x"] = 1;
    json::Object outer;
    outer["in"] = inner;
    json::Value v(outer);
    // The source lives inside v, so the assignment must not read it after v's old content is
    // released; v ends as the inner object alone.
    v = v["in"];
    EXPECT_EQ(1, v["x"].ToInt());
    EXPECT_EQ(1u, v.size());

    json::Array list;
    list.push_back(json::Value(json::Array()));
    // The one-element list is copied into its own element, so list[0] becomes an array holding one
    // empty array.
    list[0] = list;
    EXPECT_EQ(1u, list[0].size());

    json::Value moved(outer);
    moved = std::move(moved["in"]);
    EXPECT_EQ(1, moved["x"].ToInt());
}

TEST(JsonArray, PushInsertAndIndex) {
    json::Array a;
    a.push_back(json::Value(1));
    a.push_back(json::Value(3));
    // insert(i, x) places x before index i, and i equal to size appends: [1,3] becomes [1,2,3],
    // then [1,2,3,4], then [0,1,2,3,4].
    a.insert(1, json::Value(2));
    a.insert(3, json::Value(4));
    a.insert(0, json::Value(0));
    ASSERT_EQ(5u, a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i), a[i].ToInt());
    }
    // v holds its own copy of the array, so changing v leaves a untouched.
    json::Value v(a);
    v[std::size_t{2}] = "two";
    EXPECT_EQ("two", v[std::size_t{2}].ToString());
    EXPECT_EQ(2, a[2].ToInt());
    a.Clear();
    EXPECT_EQ(0u, a.size());
}

}  // namespace
