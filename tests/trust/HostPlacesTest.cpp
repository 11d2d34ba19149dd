#include "trust/HostPlaces.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(HostPlaces, EachHostHoldsItsShareOfTheTotal) {
    HostPlaces places(5, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(places.hasPlace("a"));
        places.take("a");
    }
    EXPECT_FALSE(places.hasPlace("a"));
    EXPECT_TRUE(places.hasPlace("b"));
    places.take("b");
    places.take("b");
    places.take("c");
    EXPECT_EQ(places.taken(), 5u);
    // Every place is taken: even a host that holds none waits.
    EXPECT_FALSE(places.hasPlace("c"));
    EXPECT_FALSE(places.hasPlace("d"));

    // A place that frees is free to every host within its share.
    places.leave("a");
    EXPECT_TRUE(places.hasPlace("a"));
    EXPECT_TRUE(places.hasPlace("d"));
    EXPECT_FALSE(places.hasPlace("b"));
    places.take("d");
    EXPECT_FALSE(places.hasPlace("a"));
}

TEST(HostPlaces, AHostThatLeftEveryPlaceHasItsWholeShareAgain) {
    HostPlaces places(8, 2);
    for (int round = 0; round < 3; ++round) {
        places.take("a");
        places.take("a");
        EXPECT_FALSE(places.hasPlace("a")) << round;
        places.leave("a");
        places.leave("a");
        EXPECT_EQ(places.taken(), 0u) << round;
        EXPECT_TRUE(places.hasPlace("a")) << round;
    }
}

// A leave that no take matches is a fault of the caller: it is refused, and no count moves, so
// the host keeps its share.
TEST(HostPlaces, ALeaveWithoutATakeIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        const char* host;
    };
    for (const Case& stray : {Case{"a host never seen", "b"}, Case{"a host that left every place", "c"}}) {
        SCOPED_TRACE(stray.what);
        HostPlaces places(4, 2);
        places.take("c");
        places.leave("c");
        places.take("a");

        EXPECT_THROW(places.leave(stray.host), std::logic_error);
        EXPECT_EQ(places.taken(), 1u);
        EXPECT_TRUE(places.hasPlace(stray.host));
        // The host's share is whole: two places, which it can leave again.
        places.take(stray.host);
        places.take(stray.host);
        EXPECT_FALSE(places.hasPlace(stray.host));
        places.leave(stray.host);
        places.leave(stray.host);
        EXPECT_EQ(places.taken(), 1u);
        EXPECT_TRUE(places.hasPlace(stray.host));
    }
}

}  // namespace
