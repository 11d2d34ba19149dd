#include <gtest/gtest.h>

#include "core/json/Json.h"

namespace {

TEST(JsonReader, ReadsNestedObject) {
    const json::Value v = json::Deserialize(R"({"b":1,"a":[true,null,2.5],"s":"x\"y"})");
    ASSERT_EQ(json::ObjectVal, v.GetType());
    EXPECT_EQ(1, v["b"].ToInt());
    EXPECT_EQ(3u, v["a"].size());
    EXPECT_EQ("x\"y", v["s"].ToString());
}

}  // namespace
