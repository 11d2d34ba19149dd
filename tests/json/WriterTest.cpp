#include <gtest/gtest.h>

#include "core/json/Json.h"

namespace {

TEST(JsonWriter, WritesCompactInKeyOrder) {
    json::Object o;
    o["b"] = 1;
    o["a"] = json::Array();
    o["c"] = 0.5;
    EXPECT_EQ(R"({"a":[],"b":1,"c":0.500000})", json::Serialize(json::Value(o)));
}

}  // namespace
