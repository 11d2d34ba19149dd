/*
 * Checks DeviceManager, which on refresh calls each TokenFactory in turn, indexes the tokens by
 * serial and hands out locks that mark a token busy. The tests feed factories from Family objects
 * and change their token lists between refreshes. The order of the factory calls decides which
 * duplicate is kept and what survives an error that stops a refresh part way.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "DeviceExceptions.h"
#include "DeviceManager.h"
#include "SimulatedSCToken.h"

namespace {

// connected decides which of two tokens with one serial is kept.
std::shared_ptr<SCToken> token(const std::string& serial, const std::string& name = "token", bool connected = true) {
    simtoken::TokenScenario scenario;
    scenario.serial = serial;
    scenario.name = name;
    scenario.connected = connected;
    return std::make_shared<SimulatedSCToken>(scenario);
}

// A family whose tokens are the current list; counts its calls.
struct Family {
    std::vector<std::shared_ptr<SCToken>> tokens;
    std::atomic<int> calls{0};
    // The factory captures this, so the Family must outlive the manager; it reads tokens at call
    // time, so changing the list changes the next refresh.
    TokenFactory factory() {
        return [this] {
            ++calls;
            return tokens;
        };
    }
};

}  // namespace

TEST(DeviceManager, RefreshListsSerialsInOrderAndReplacesTokenObjects) {
    DeviceManager empty({});
    EXPECT_TRUE(empty.refresh().empty());

    Family first, second;
    first.tokens = {token("0000000009"), token("0000000001")};
    second.tokens = {token("0000000005")};
    DeviceManager manager({first.factory(), second.factory()});
    // Serials come back sorted across factories: 9 and 1 from the first plus 5 from the second
    // give 1, 5, 9.
    EXPECT_EQ(manager.refresh(), (std::vector<std::string>{"0000000001", "0000000005", "0000000009"}));
    const auto before = manager.getToken("0000000005");

    second.tokens = {token("0000000005")};
    manager.refresh();
    EXPECT_NE(manager.getToken("0000000005"), before) << "a refresh makes every token anew";
    EXPECT_EQ(before->getSerial(), "0000000005") << "a dropped token lives on with its holder";
}

// With both copies connected the first factory's token wins; with neither connected the later one
// replaces it.
TEST(DeviceManager, DuplicateSerialKeepsTheFirstConnectedTokenElseTheLast) {
    Family first, second;
    first.tokens = {token("0000000001", "first", true)};
    second.tokens = {token("0000000001", "second", true)};
    DeviceManager manager({first.factory(), second.factory()});
    manager.refresh();
    EXPECT_EQ(manager.getToken("0000000001")->getName(), "first");

    first.tokens = {token("0000000001", "first", false)};
    second.tokens = {token("0000000001", "second", false)};
    manager.refresh();
    EXPECT_EQ(manager.getToken("0000000001")->getName(), "second");
}

TEST(DeviceManager, EmptySerialEndsTheRefreshKeepingWhatCameBefore) {
    Family first, second;
    first.tokens = {token("0000000001"), token(""), token("0000000002")};
    second.tokens = {token("0000000003")};
    DeviceManager manager({first.factory(), second.factory()});
    // The empty serial throws at once: the second factory is never called, the token listed before
    // the empty one is kept and the one after it is not.
    EXPECT_THROW(manager.refresh(), InvalidDeviceIdentifier);
    EXPECT_EQ(second.calls, 0);
    EXPECT_NO_THROW(manager.getToken("0000000001"));
    EXPECT_THROW(manager.getToken("0000000002"), DeviceNotFoundException);
}

TEST(DeviceManager, UnknownSerialsAreNotFound) {
    DeviceManager manager({});
    EXPECT_THROW(manager.getToken("0000000001"), DeviceNotFoundException);
    EXPECT_THROW(manager.isBusy("0000000001"), DeviceNotFoundException);
    EXPECT_THROW(manager.lock("0000000001"), DeviceNotFoundException);
}

TEST(DeviceManager, LocksAreTriedAndARefreshWhileBusyChangesNothing) {
    Family family;
    family.tokens = {token("0000000001"), token("0000000002")};
    DeviceManager manager({family.factory()});
    manager.refresh();
    {
        DeviceLock held = manager.lock("0000000002");
        EXPECT_TRUE(manager.isBusy("0000000002"));
        EXPECT_FALSE(manager.isBusy("0000000001"));
        // A second lock on a busy token fails whether taken through the manager or by building a
        // DeviceLock on the token directly.
        EXPECT_THROW(manager.lock("0000000002"), DeviceInUseException);
        EXPECT_THROW(DeviceLock(manager.getToken("0000000002")), DeviceInUseException);

        family.tokens = {token("0000000003")};
        // While a token is locked, refresh returns the old serials without calling any factory.
        EXPECT_EQ(manager.refresh(), (std::vector<std::string>{"0000000001", "0000000002"}));
        EXPECT_EQ(family.calls, 1) << "no factory runs while a token is in use";
    }
    EXPECT_FALSE(manager.isBusy("0000000002"));
    EXPECT_EQ(manager.refresh(), (std::vector<std::string>{"0000000003"}));
}

TEST(DeviceManager, FactoryExceptionsPassThrough) {
    Family first;
    first.tokens = {token("0000000001")};
    DeviceManager manager({first.factory(), []() -> std::vector<std::shared_ptr<SCToken>> {
                               throw std::runtime_error("enumeration failed");
                           }});
    // The exception leaves refresh, yet the token the first factory returned in that same call is
    // still reachable.
    EXPECT_THROW(manager.refresh(), std::runtime_error);
    EXPECT_NO_THROW(manager.getToken("0000000001"));
}
