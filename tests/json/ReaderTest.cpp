#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/Json.h"

namespace {

// Reads the text and writes the result back; a failed read writes as the empty string.
std::string RoundTrip(const std::string& text) {
    return json::Serialize(json::Deserialize(text));
}

struct Case {
    const char* input;
    const char* expected;  // "" when the text must not parse
};

// Each mismatch reports its input and the loop goes on, so one run shows every failing case.
void ExpectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, RoundTrip(c.input)) << "input: " << c.input;
    }
}

TEST(JsonReader, ValidTextReadsAsItsValue) {
    // Duplicate keys keep the last value. Integers outside the 32-bit int range read as doubles,
    // shown by the .000000 suffix, and 99999999999999999999 rounds to the nearest double, 1e20.
    ExpectCases({
        {R"({"b":1,"a":[true,null,2.5]})", R"({"a":[true,null,2.500000],"b":1})"},
        {" \t\n{}\r\n ", "{}"},
        {"[]", "[]"},
        {"[ ]", "[]"},
        {R"([1,null,2])", "[1,null,2]"},
        {R"([null])", "[null]"},
        {R"({"a":"x\"y"})", R"({"a":"x\"y"})"},
        {R"(["a,b"])", R"(["a,b"])"},
        {R"(["a[b"])", R"(["a[b"])"},
        {R"(["a]b","c{d}"])", R"(["a]b","c{d}"])"},
        {R"(["a\\"])", R"(["a\\"])"},
        {R"({"k":["a\\"]})", R"({"k":["a\\"]})"},
        {R"({"k":"a\\","m":1})", R"({"k":"a\\","m":1})"},
        {R"({"":1})", R"({"":1})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":-5})", R"({"a":-5})"},
        {R"({"a":-2147483648,"b":2147483647})", R"({"a":-2147483648,"b":2147483647})"},
        {R"({"a":2147483648})", R"({"a":2147483648.000000})"},
        {R"({"a":-2147483649})", R"({"a":-2147483649.000000})"},
        {R"({"a":99999999999999999999})", R"({"a":100000000000000000000.000000})"},
        {R"({"a":1e5,"b":1E+2,"c":-2.5e-1})", R"({"a":100000.000000,"b":100.000000,"c":-0.250000})"},
        {R"({"a":1e-400})", R"({"a":0.000000})"},
        {R"({"a":[[1],{"b":[]}]})", R"({"a":[[1],{"b":[]}]})"},
        {R"({"a" : 1 , "b" : [ 1 , 2 ] })", R"({"a":1,"b":[1,2]})"},
        {R"({"a":"\/\b\f\n\r\t"})", R"({"a":"/\b\f\n\r\t"})"},
    });
}

TEST(JsonReader, UnicodeEscapesBecomeUtf8) {
    // A surrogate pair joins into one four-byte UTF-8 character. A lone or unpaired surrogate
    // becomes EF BF BD, the replacement character, and the following character is kept. Fewer than
    // four hex digits, or a non-hex digit, fails the read.
    ExpectCases({
        {R"({"a":"\u00e9"})", "{\"a\":\"\xC3\xA9\"}"},
        {R"({"a":"\u20ac"})", "{\"a\":\"\xE2\x82\xAC\"}"},
        {R"({"a":"\u0041\u004A"})", R"({"a":"AJ"})"},
        {R"({"a":"\ud83d\ude00"})", "{\"a\":\"\xF0\x9F\x98\x80\"}"},
        {R"({"a":"\ud800x"})", "{\"a\":\"\xEF\xBF\xBDx\"}"},
        {R"({"a":"\udc00"})", "{\"a\":\"\xEF\xBF\xBD\"}"},
        {R"({"a":"\ud800\u0041"})", "{\"a\":\"\xEF\xBF\xBD" "A\"}"},
        {R"({"\u0041":1})", R"({"A":1})"},
        {R"({"a":"\u"})", ""},
        {R"({"a":"\u12"})", ""},
        {R"({"a":"\u00zz"})", ""},
        {R"({"a":"\u12)", ""},
    });
    const json::Value nul = json::Deserialize(R"(["\u0000"])");
    ASSERT_EQ(json::ArrayVal, nul.GetType());
    EXPECT_EQ(std::string(1, '\0'), nul[std::size_t{0}].ToString());
}

TEST(JsonReader, EscapesInKeysAreDecoded) {
    // Keys pass through the same escape decoding as values, so HasKey finds them by their decoded
    // text.
    const json::Value v = json::Deserialize(R"({"k\"q":1,"t\\":2})");
    ASSERT_EQ(json::ObjectVal, v.GetType());
    EXPECT_TRUE(v.HasKey("k\"q"));
    EXPECT_TRUE(v.HasKey("t\\"));
    EXPECT_EQ(2u, v.size());
}

TEST(JsonReader, ScalarTokenRules) {
    // Literals match without regard to case, and whitespace inside a scalar is dropped, so "t rue"
    // is true and "1 2" is 12. A leading + or zeros are accepted. Overflowing exponents, a leading
    // dot, hex, inf, nan and trailing junk fail.
    ExpectCases({
        {R"({"a":TRUE,"b":False,"c":NULL})", R"({"a":true,"b":false,"c":null})"},
        {R"({"a":t rue})", R"({"a":true})"},
        {R"({"a":1 2})", R"({"a":12})"},
        {R"({"a":5.})", R"({"a":5.000000})"},
        {R"({"a":1.e5})", R"({"a":100000.000000})"},
        {R"({"a":+5,"b":007,"c":-0})", R"({"a":5,"b":7,"c":0})"},
        {R"({"a":nul})", ""},
        {R"({"a":1e999})", ""},
        {R"({"a":-1e999})", ""},
        {R"({"a":.5})", ""},
        {R"({"a":-.5})", ""},
        {R"({"a":0x10})", ""},
        {R"({"a":0x1.8})", ""},
        {R"({"a":5e})", ""},
        {R"({"a":1.5.5})", ""},
        {R"({"a":-})", ""},
        {R"({"a":inf})", ""},
        {R"({"a":nan})", ""},
        {R"({"a":1x})", ""},
        {R"({"a":1{}})", ""},
    });
}

TEST(JsonReader, LenientForms) {
    // An empty value reads as null before a brace but as 0 before a comma. Empty array slots
    // vanish, vertical tab and form feed count as whitespace, and an unknown escape such as \q
    // loses both characters.
    ExpectCases({
        {R"({"a":})", R"({"a":null})"},
        {R"({"a":,"b":1})", R"({"a":0,"b":1})"},
        {R"([1,,2])", "[1,2]"},
        {R"([1,])", "[1]"},
        {R"([,])", "[]"},
        {"\v{\"a\":1}\f", R"({"a":1})"},
        {R"({"a":"x\qy"})", R"({"a":"xy"})"},
    });
}

TEST(JsonReader, FailedNestedContainerBecomesNullInPlace) {
    // A failed nested container is skipped to its matching close and becomes null, and its
    // siblings stay; brackets inside strings are not counted while skipping. A failure in the
    // top-level container, or a nested close that is missing or mismatched, fails everything.
    ExpectCases({
        {R"({"a":{"b":tru}})", R"({"a":null})"},
        {R"({"a":{"b":tru},"c":1})", R"({"a":null,"c":1})"},
        {R"({"a":[1,x,{"q":"]"}],"c":[2]})", R"({"a":null,"c":[2]})"},
        {R"([1,{"b":tru},2])", "[1,null,2]"},
        {R"([{"a":{"b":"\u00zz"}}])", R"([{"a":null}])"},
        {R"({"a":{"b":x"}"},"c":1})", R"({"a":null,"c":1})"},
        {R"({"b":tru})", ""},
        {R"({"a":{"b":tru})", ""},
        {R"({"a":{"b":tru]})", ""},
        {R"({"a":{"b":tru,"c":"}})", ""},
    });
}

TEST(JsonReader, MalformedTextDoesNotParse) {
    // Only an object or array is accepted at the top, with nothing but whitespace after it. Stray
    // commas, unquoted keys and values without separating commas all fail.
    ExpectCases({
        {"5", ""},
        {"true", ""},
        {R"("x")", ""},
        {"", ""},
        {"   ", ""},
        {"{", ""},
        {"[", ""},
        {"}", ""},
        {R"({"a":1,})", ""},
        {R"({,"a":1})", ""},
        {R"({"a":1}{"b":2})", ""},
        {R"({"a":1} x)", ""},
        {R"({"a":[1,2})", ""},
        {R"({"a":{"b":1})", ""},
        {R"({"a":1])", ""},
        {R"([1,2})", ""},
        {R"({"a"})", ""},
        {R"({"a" 1})", ""},
        {R"({a:1})", ""},
        {R"({"a":"x\"})", ""},
        {R"({"a":"x"y})", ""},
        {R"({"a":"x" "b":1})", ""},
        {R"(["x"y])", ""},
        {R"(["x" "y"])", ""},
        {R"({"a":1 "b":2})", ""},
        {"{\"a\":\"x\\", ""},
    });
}

// Wraps inner in depth brackets on each side: Nested(2, "1") gives "[[1]]".
std::string Nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonReader, NestingIsCappedAt64Levels) {
    EXPECT_EQ(Nested(64, "1"), RoundTrip(Nested(64, "1")));
    EXPECT_EQ("", RoundTrip(Nested(65, "1")));
    EXPECT_EQ("", RoundTrip(std::string(200000, '[')));
    EXPECT_EQ("", RoundTrip(Nested(200000, "")));
    // Depth counts inside a failed container that is skipped too.
    EXPECT_EQ(R"({"a":null})", RoundTrip(R"({"a":{"b":tru,"c":)" + Nested(62, "") + "}}"));
    EXPECT_EQ("", RoundTrip(R"({"a":{"b":tru,"c":)" + Nested(63, "") + "}}"));
}

TEST(JsonReader, LargeInputsReadCompletely) {
    std::string text = "[";
    const int count = 40000;
    for (int i = 0; i < count; ++i) {
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"item \"q\" \u20ac","ok":true},)";
    }
    // Turns the last trailing comma into the closing bracket.
    text.back() = ']';
    ASSERT_GT(text.size(), 1u << 20);
    const json::Value v = json::Deserialize(text);
    ASSERT_EQ(json::ArrayVal, v.GetType());
    ASSERT_EQ(static_cast<std::size_t>(count), v.size());
    EXPECT_EQ(count - 1, v[std::size_t{count - 1}]["id"].ToInt());
    EXPECT_EQ("item \"q\" \xE2\x82\xAC", v[std::size_t{7}]["name"].ToString());

    // Every level fails after a large child and is skipped from its failure point.
    std::string elements;
    for (int i = 0; i < 10000; ++i) {
        elements += "1,";
    }
    elements += "1";
    std::string failing;
    for (int i = 0; i < 60; ++i) {
        failing += R"({"a":[)" + elements + R"(],"b":)";
    }
    failing += "0";
    for (int i = 0; i < 60; ++i) {
        failing += "x}";
    }
    EXPECT_EQ("[null]", RoundTrip("[" + failing + "]"));
}

TEST(JsonReader, BytesAboveAsciiPassThroughStrings) {
    // Bytes above 0x7F are stored as they are, even a lone FF that is not valid UTF-8.
    const json::Value v = json::Deserialize("[\"\xC3\xA9\xFF\"]");
    ASSERT_EQ(json::ArrayVal, v.GetType());
    EXPECT_EQ("\xC3\xA9\xFF", v[std::size_t{0}].ToString());
}

}  // namespace
