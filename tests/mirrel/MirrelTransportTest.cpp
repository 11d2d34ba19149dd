/*
 * Runs MirrelDriver::exchange in this process against the simulated token on a private Xvfb, then
 * parses and decodes what it returns. The tests check that the user's lock key states are
 * unchanged after an exchange and that lost or repeated acknowledgements still end in the right
 * reply. They also cover how a mute token, keys grabbed by another client, a missing display and a
 * lost display end an exchange, and that a notice reaches a listener on the runtime directory's
 * pipe. Timings go through the static MirrelDriver::setTimings, so TearDown restores the defaults
 * for later tests.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>

#include "MirrelCommand.h"
#include "MirrelDriver.h"
#include "MirrelResponse.h"
#include "MirrelTestPeers.h"

using namespace mirrel;
using namespace std::chrono_literals;
using platform::LockStates;

namespace {

using Clock = std::chrono::steady_clock;

// The exchange in this process against the simulated token on a private Xvfb, with a short
// settling pause; a watchdog of 2 s where a test waits for it.
class MirrelTransport : public ::testing::Test {
protected:
    void SetUp() override {
        setWatchdog(20s);
        startToken();
    }

    void setWatchdog(std::chrono::milliseconds watchdog) {
        MirrelTimings timings;
        timings.settle = 50ms;
        timings.watchdog = watchdog;
        MirrelDriver::setTimings(timings);
    }
    void TearDown() override { MirrelDriver::setTimings(MirrelTimings()); }

    void startToken(const std::vector<std::string>& faults = {}) {
        token.reset();
        token = std::make_unique<SimulatedToken>(xvfb.display(), faults);
    }

    // getTokenInfo 4 through the real transport; its info text.
    std::string tokenInfo4() {
        const MirrelCommand command(4);
        MirrelResponse reply;
        // A reply that does not parse yields "parse error" and is not decoded.
        if (!reply.parse(command.bits, MirrelDriver::exchange(command.bits)))
            return "parse error";
        reply.decode(command.crc);
        // A nonzero code is returned as "code N", e.g. "code 5", so a failed expectation shows it.
        return replyCode(reply) == 0 ? tokenInfoText(reply, 4) : "code " + std::to_string(replyCode(reply));
    }

    PrivateXvfb xvfb;
    std::unique_ptr<SimulatedToken> token;
};

class ScopedEnvironment {
public:
    // Saves the old value for the destructor; a null value unsets the variable. Only the pointer
    // is kept in name, so variable must outlive the object, as the string literals used here do.
    ScopedEnvironment(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(variable))
            previous = std::make_unique<std::string>(old);
        value ? ::setenv(variable, value, 1) : ::unsetenv(variable);
    }
    // Restores the saved value, or unsets the variable if there was none before.
    ~ScopedEnvironment() { previous ? ::setenv(name, previous->c_str(), 1) : ::unsetenv(name); }

private:
    const char* name;
    std::unique_ptr<std::string> previous;
};

}  // namespace

TEST_F(MirrelTransport, EveryLockKeyStateIsTheSameAfterTheExchange) {
    // mask runs over all eight combinations: bit 0 is Num, bit 1 Caps and bit 2 Scroll; e.g. mask
    // 6 is Caps and Scroll on.
    for (int mask = 0; mask < 8; ++mask) {
        const LockStates user{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0};
        setUserLocks(user);
        EXPECT_EQ(tokenInfo4(), "0123456789") << describe(user);
        EXPECT_EQ(userLocks(), user) << "before " << describe(user) << ", after " << describe(userLocks());
    }
    // One answered command per combination.
    EXPECT_EQ(token->answered().size(), 8u);
}

TEST_F(MirrelTransport, LostAndRepeatedAcknowledgementsStartTheTransmissionAgain) {
    // Each fault set restarts the token, and the exchange must still end in the expected info with
    // Caps Lock still on.
    for (const std::vector<std::string>& faults :
         {std::vector<std::string>{"--drop-ack", "3"}, std::vector<std::string>{"--double-ack", "2"}}) {
        startToken(faults);
        setUserLocks({false, true, false});
        EXPECT_EQ(tokenInfo4(), "0123456789") << faults[0];
        EXPECT_EQ(userLocks(), (LockStates{false, true, false})) << faults[0];
    }
}

TEST_F(MirrelTransport, MuteTokenTimesOutWhileOnlyTheTypedKeysAreHeld) {
    setWatchdog(2s);
    startToken({"--mute"});
    const LockStates user{false, false, true};
    setUserLocks(user);
    const Clock::time_point start = Clock::now();
    // The exchange runs on another thread, so this one can probe the display and the driver while
    // it waits.
    auto exchange = std::async(std::launch::async, [] { return MirrelDriver::exchange(MirrelCommand(4).bits); });
    // The wake-up is signalled once the keys are grabbed.
    ASSERT_TRUE(testing_support::waitUntil([&] { return token->wakeUps() > 0; }, 10s)) << "no wake-up came";
    // The priority check runs only under effective user id 0.
    if (::geteuid() == 0) {
        EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), -10) << "every thread runs at the high priority";
    }
    {
        // Another client cannot take the hex keys now, but any other key is free.
        platform::LockKeyDisplay other;
        EXPECT_EQ(other.grabKeys({2}), 10);  // BadAccess
        platform::LockKeyDisplay third;
        EXPECT_EQ(third.grabKeys({34}), 0);  // "g"
    }
    // A second exchange is refused at once.
    const Clock::time_point second = Clock::now();
    // A second exchange while the first holds the keys fails with AlreadyBusyException within 100
    // ms.
    EXPECT_THROW(MirrelDriver::exchange(MirrelCommand(2).bits), MirrelDriver::AlreadyBusyException);
    EXPECT_LT(Clock::now() - second, 100ms);

    // The mute token never answers, so the 2 s watchdog ends the first exchange with
    // TimeoutException, between 2 and 4 s after the start.
    EXPECT_THROW(exchange.get(), MirrelDriver::TimeoutException);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(userLocks(), user) << describe(userLocks());
    // The priority is back to 0 once the exchange has ended.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 0);
    EXPECT_TRUE(token->answered().empty());
}

TEST_F(MirrelTransport, KeysHeldByAnotherClientFailTheGrab) {
    platform::LockKeyDisplay other;
    // Another client grabs scan code 11 first, so the driver's own grab fails with code 10, as the
    // message shows.
    ASSERT_EQ(other.grabKeys({11}), 0);
    try {
        MirrelDriver::exchange(MirrelCommand(4).bits);
        FAIL() << "no exception";
    } catch (const MirrelDriver::InternalException& error) {
        EXPECT_STREQ(error.what(), "SetWindowHookEx failed with error code 10");
    }
    // Once that key is released, the exchange works again.
    other.ungrabKeys();
    EXPECT_EQ(tokenInfo4(), "0123456789");
}

TEST_F(MirrelTransport, PipeNoticeReachesAListener) {
    testing_support::TempDir runtime;
    // The pipe is looked for under XDG_RUNTIME_DIR, pointed here at a temporary directory.
    ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.path().c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime.file("MirrelPipe");
    // strncpy leaves the last byte of sun_path zero, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    EXPECT_EQ(tokenInfo4(), "0123456789");
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char notice[16] = {};
    // MSG_WAITALL waits for 16 bytes or for the peer to close, so 6 means the driver sent six
    // bytes and closed.
    EXPECT_EQ(::recv(peer, notice, sizeof notice, MSG_WAITALL), 6);
    // The notice is QUIT, a newline and a zero byte.
    EXPECT_EQ(std::string(notice, 6), std::string("QUIT\n\0", 6));
    ::close(peer);
    ::close(listener);

    // A pipe nobody serves, or one that is no socket, is ignored.
    std::filesystem::remove(path);
    // A plain file now sits in the socket's place.
    testing_support::writeFile(path, "");
    EXPECT_EQ(tokenInfo4(), "0123456789");
}

TEST_F(MirrelTransport, WithoutADisplayTheExchangeFailsCleanly) {
    // With DISPLAY unset the driver cannot open a display; the previous value returns at the end
    // of the scope.
    ScopedEnvironment variable("DISPLAY", nullptr);
    try {
        MirrelDriver::exchange(MirrelCommand(4).bits);
        FAIL() << "no exception";
    } catch (const MirrelDriver::InternalException& error) {
        EXPECT_STREQ(error.what(), "Cannot open the X display");
    }
}

// Xlib takes no call on a connection after its I/O error, XCloseDisplay included; under
// ThreadSanitizer one that did shows as an unlock of an unlocked mutex inside Xlib.
TEST_F(MirrelTransport, LosingTheDisplayEndsTheExchangeNotTheProcess) {
    startToken({"--mute"});
    // A mute token keeps this exchange waiting when the display goes away.
    auto exchange = std::async(std::launch::async, [] { return MirrelDriver::exchange(MirrelCommand(4).bits); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return token->wakeUps() > 0; }, 10s)) << "no wake-up came";
    // The watchdog is still the 20 s from SetUp, so only the lost connection can end the exchange
    // within 2 s.
    xvfb.stop();
    const Clock::time_point stopped = Clock::now();
    try {
        exchange.get();
        FAIL() << "no exception";
    } catch (const MirrelDriver::InternalException& error) {
        EXPECT_STREQ(error.what(), "The X display connection was lost");
    }
    EXPECT_LT(Clock::now() - stopped, 2s);
    // The next exchange finds no display and says so.
    try {
        // DISPLAY still names the stopped server, so the next exchange cannot open it.
        MirrelDriver::exchange(MirrelCommand(4).bits);
        FAIL() << "no exception";
    } catch (const MirrelDriver::InternalException& error) {
        EXPECT_STREQ(error.what(), "Cannot open the X display");
    }
}
