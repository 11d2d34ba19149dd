// The JSON reader and writer on arbitrary text. Property: text the writer produced reads back to
// a value that writes the same text again. A string that is not valid UTF-8 is written with its
// stray bytes as \u00XX escapes, which read back as the code points U+0080..U+00FF, so only a
// value whose strings are all valid UTF-8 must survive its first round unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json/Json.h"
#include "core/json/Utf8.h"

namespace {

bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const std::size_t length = json::Utf8SequenceLength(p, end);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

bool HoldsOnlyUtf8(const json::Value& value) {
    switch (value.GetType()) {
        case json::StringVal:
            return IsValidUtf8(value.ToString());
        case json::ObjectVal:
            for (const auto& member : value.ToObject()) {
                if (!IsValidUtf8(member.first) || !HoldsOnlyUtf8(member.second)) {
                    return false;
                }
            }
            return true;
        case json::ArrayVal:
            for (const auto& element : value.ToArray()) {
                if (!HoldsOnlyUtf8(element)) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

void RequireSame(const std::string& expected, const std::string& actual, const char* what) {
    if (expected != actual) {
        std::fprintf(stderr, "%s\nexpected: %s\nactual:   %s\n", what, expected.c_str(), actual.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const json::Value value = json::Deserialize(std::string(reinterpret_cast<const char*>(data), size));
    const std::string once = json::Serialize(value);
    if (once.empty()) {
        return 0;
    }
    if (!IsValidUtf8(once)) {
        std::fprintf(stderr, "the writer produced text that is not UTF-8: %s\n", once.c_str());
        std::abort();
    }
    const std::string twice = json::Serialize(json::Deserialize(once));
    if (HoldsOnlyUtf8(value)) {
        RequireSame(once, twice, "a UTF-8 value changed on its way through the writer and reader");
    }
    RequireSame(twice, json::Serialize(json::Deserialize(twice)), "the writer's text is not stable");
    return 0;
}
