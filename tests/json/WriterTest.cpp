#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <limits>
#include <string>

#include "core/json/Json.h"

namespace {

// Strips [" and "] from ["..."], leaving only the escaped string body.
std::string WriteString(const std::string& text) {
    json::Array a;
    a.push_back(json::Value(text));
    const std::string out = json::Serialize(json::Value(a));
    return out.substr(2, out.size() - 4);
}

std::string WriteNumber(const json::Value& number) {
    json::Array a;
    a.push_back(number);
    const std::string out = json::Serialize(json::Value(a));
    return out.substr(1, out.size() - 2);
}

TEST(JsonWriter, WritesCompactInKeyOrder) {
    json::Object inner;
    inner["z"] = true;
    inner["y"] = json::Value();
    json::Array list;
    list.push_back(json::Value(false));
    list.push_back(json::Value(inner));
    json::Object o;
    o["b"] = 1;
    o["a"] = list;
    o["c"] = 0.5;
    o["B"] = json::Object();
    EXPECT_EQ(R"({"B":{},"a":[false,{"y":null,"z":true}],"b":1,"c":0.500000})", json::Serialize(json::Value(o)));
}

TEST(JsonWriter, OnlyContainersHaveText) {
    EXPECT_EQ("", json::Serialize(json::Value(5)));
    EXPECT_EQ("", json::Serialize(json::Value("x")));
    EXPECT_EQ("", json::Serialize(json::Value()));
    EXPECT_EQ("", json::Serialize(json::Value(true)));
    EXPECT_EQ("[]", json::Serialize(json::Value(json::Array())));
}

TEST(JsonWriter, NumbersInFixedForm) {
    struct Case {
        json::Value value;
        const char* expected;
    };
    // Doubles round to six decimals, so 1e-7 shows as zero and 2.0000005 as 2.000001. Ints carry
    // no decimals, and NaN and the infinities, which JSON cannot hold, become null.
    const Case cases[] = {
        {json::Value(0.5), "0.500000"},
        {json::Value(3e9), "3000000000.000000"},
        {json::Value(1e-7), "0.000000"},
        {json::Value(-2.5), "-2.500000"},
        {json::Value(2.0000005), "2.000001"},
        {json::Value(0), "0"},
        {json::Value(-17), "-17"},
        {json::Value(INT_MIN), "-2147483648"},
        {json::Value(std::numeric_limits<double>::quiet_NaN()), "null"},
        {json::Value(-std::numeric_limits<double>::infinity()), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, WriteNumber(c.value));
    }
    // The whole integer part of -DBL_MAX is spelled out: sign, 309 digits, point and six zeros
    // make 317 characters.
    const std::string max = WriteNumber(json::Value(-DBL_MAX));
    EXPECT_EQ(317u, max.size());
    EXPECT_EQ("-179769313486231570814527", max.substr(0, 25));
    EXPECT_EQ(".000000", max.substr(max.size() - 7));
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(R"(\"\\\b\t\n\f\r\u0000\u0001\u000b\u001f/)", WriteString(std::string("\"\\\b\t\n\f\r\0\x01\v\x1f/", 12)));
    // 0x7F is not escaped.
    EXPECT_EQ("a\x7Fz", WriteString("a\x7Fz"));
    json::Object o;
    o["k\"\n"] = 1;
    EXPECT_EQ(R"({"k\"\n":1})", json::Serialize(json::Value(o)));
}

TEST(JsonWriter, ValidUtf8PassesAndOtherBytesAreEscaped) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Overlong forms, three-byte surrogates, values past U+10FFFF, lead bytes from F5, cut-short
    // sequences and stray continuation bytes are escaped byte by byte. A valid sequence after them
    // still passes whole.
    const Case cases[] = {
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xFF", R"(\u00ff)"},
        {"a\xC3", R"(a\u00c3)"},
        {"\xC0\xAF", R"(\u00c0\u00af)"},
        {"\xE0\x80\x80", R"(\u00e0\u0080\u0080)"},
        {"\xED\xA0\x80", R"(\u00ed\u00a0\u0080)"},
        {"\xF4\x90\x80\x80", R"(\u00f4\u0090\u0080\u0080)"},
        {"\xF5\x80", R"(\u00f5\u0080)"},
        {"\xE2\x82" "A", R"(\u00e2\u0082A)"},
        {"\x80\xC3\xA9", "\\u0080\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, WriteString(c.in)) << c.in;
    }
}

TEST(JsonWriter, WrittenTextReadsBack) {
    const std::string text =
        R"({"a":[1,-2,2.500000,"x\"y\\z\u0001",true,false,null,{}],"b":{"c":[[]]},"\u00e9":"\u20ac"})";
    // Writing what was read from the writer's own output must reproduce it exactly.
    const std::string first = json::Serialize(json::Deserialize(text));
    EXPECT_EQ(first, json::Serialize(json::Deserialize(first)));
    EXPECT_EQ("{\"a\":[1,-2,2.500000,\"x\\\"y\\\\z\\u0001\",true,false,null,{}],\"b\":{\"c\":[[]]},"
              "\"\xC3\xA9\":\"\xE2\x82\xAC\"}",
              first);
}

}  // namespace
