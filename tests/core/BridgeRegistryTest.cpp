/*
 * Checks how the bridge keeps processors by API name and context factories by module name. A
 * second registration under a name replaces the first and destroys it, and names match exactly. A
 * module registers both its factory and its processors, and the bridge deletes its processors when
 * it is destroyed. A counting processor makes each destruction visible.
 */
#include <gtest/gtest.h>

#include "core/Bridge.h"

namespace {

struct CountedProcessor : Processor {
    // Counts live instances in a caller-owned int, so the tests can see each delete the bridge
    // performs.
    explicit CountedProcessor(int& liveCount) : live(liveCount) { ++live; }
    ~CountedProcessor() override { --live; }
    json::Object process(json::Value, Context*) override { return {}; }
    int& live;
};

// A distinct type lets dynamic_cast tell which factory made a context.
struct NamedContext : Context {};

TEST(BridgeRegistry, SecondRegistrationReplacesAndReleasesFirst) {
    int live = 0;
    Bridge bridge;
    auto* first = new CountedProcessor(live);
    auto* second = new CountedProcessor(live);
    bridge.registerProcessor("core.getPortmereVersion", first);
    bridge.registerProcessor("core.getPortmereVersion", second);
    // Two processors were created, so one left alive means the bridge deleted the one it replaced.
    EXPECT_EQ(live, 1);
    ASSERT_EQ(bridge.processors.size(), 1u);
    EXPECT_EQ(bridge.processors.at("core.getPortmereVersion").get(), second);
}

TEST(BridgeRegistry, LookupIsCaseSensitive) {
    int live = 0;
    Bridge bridge;
    bridge.registerProcessor("core.getPortmereVersion", new CountedProcessor(live));
    EXPECT_EQ(bridge.processors.count("Core.getPortmereVersion"), 0u);
    EXPECT_EQ(bridge.processors.count("core.getportmereversion"), 0u);
    EXPECT_EQ(bridge.processors.count("core.getPortmereVersion"), 1u);
}

TEST(BridgeRegistry, ModuleRegistersFactoryAndProcessorsInOrder) {
    int live = 0;
    Bridge bridge;
    ApiModule module{"screader", [] { return new NamedContext; },
                     {{"screader.a", new CountedProcessor(live)},
                      {"screader.b", new CountedProcessor(live)}}};
    bridge.registerModule(module);
    ASSERT_EQ(bridge.contextFactories.count("screader"), 1u);
    std::unique_ptr<Context> made(bridge.contextFactories.at("screader")());
    EXPECT_NE(dynamic_cast<NamedContext*>(made.get()), nullptr);
    EXPECT_EQ(bridge.processors.size(), 2u);

    // registerContext under the same module name overwrites the module's factory, so the next
    // context is a plain Context.
    bridge.registerContext("screader", [] { return new Context; });
    std::unique_ptr<Context> replaced(bridge.contextFactories.at("screader")());
    EXPECT_EQ(dynamic_cast<NamedContext*>(replaced.get()), nullptr);
}

TEST(BridgeRegistry, DestructionReleasesProcessors) {
    int live = 0;
    {
        Bridge bridge;
        bridge.registerProcessor("x.y", new CountedProcessor(live));
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

}  // namespace
