// The simulated Mirrel token: an X client that sees only the keyboard indicators (XKB indicator
// events), reads the wake-up and the command from the Num, Caps and Scroll Lock lights, and types
// its acknowledgements and its hex reply with XTest key events.
//
//   kv-mirrel-token --log FILE [--drop-ack N] [--double-ack N] [--wrong-crc] [--status HEX] [--mute]
//                   [--hold-reply PATH]
//
// FILE gets "ready" once the token watches, "woken" at each wake-up it recognises, and one line
// per answered command: "command <payload hex> reply <frame hex>". With --hold-reply, a reply is
// typed only once PATH exists.

#include <sys/stat.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "TokenModel.h"

using namespace mirrel_sim;
using Clock = std::chrono::steady_clock;

namespace {

// A pause longer than this between clocks means the host started over.
constexpr std::chrono::milliseconds restartGap{450};
// Clocks in a row with both Num and Caps lit that wake the token.
constexpr int wakeUpClocks = 4;

// How long a held reply waits for its release at most.
constexpr std::chrono::seconds holdLimit{60};

// The faults go to replyFrame and also decide the dropped and doubled acknowledgements in Token.
struct Options {
    std::string logPath;
    std::string holdPath;
    TokenFaults faults;
};

bool parseOptions(int argc, char** argv, Options& options) {
    // An unknown flag or one missing its value fails, and --log is required; --status is read as
    // hex.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--log" && hasValue)
            options.logPath = argv[++i];
        else if (arg == "--drop-ack" && hasValue)
            options.faults.dropAck = std::stoi(argv[++i]);
        else if (arg == "--double-ack" && hasValue)
            options.faults.doubleAck = std::stoi(argv[++i]);
        else if (arg == "--status" && hasValue)
            options.faults.status = std::stoi(argv[++i], nullptr, 16);
        else if (arg == "--wrong-crc")
            options.faults.wrongCrc = true;
        else if (arg == "--mute")
            options.faults.mute = true;
        else if (arg == "--hold-reply" && hasValue)
            options.holdPath = argv[++i];
        else
            return false;
    }
    return !options.logPath.empty();
}

unsigned keycodeOf(char c) {
    static const std::map<char, unsigned> scanCodes{
        {'1', 2},  {'2', 3},  {'3', 4},  {'4', 5},  {'5', 6},  {'6', 7},  {'7', 8},  {'8', 9},
        {'9', 10}, {'0', 11}, {'A', 30}, {'B', 48}, {'C', 46}, {'D', 32}, {'E', 18}, {'F', 33},
    };
    // Any character missing from the table makes at throw std::out_of_range.
    return scanCodes.at(c) + 8;
}

// Treats each Scroll Lock change as a clock: it first counts wake-up clocks, then feeds Num and
// Caps to the decoder as one symbol per clock until a command is complete.
class Token {
public:
    Token(Display* x, Options opts) : display(x), options(std::move(opts)), log(options.logPath, std::ios::app) {
        numBit = indicatorBit("Num Lock");
        capsBit = indicatorBit("Caps Lock");
        scrollBit = indicatorBit("Scroll Lock");
        unsigned state = 0;
        // The current indicator state is stored so the first event counts only a real Scroll Lock
        // change.
        XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
        lastState = state;
    }

    void onIndicators(unsigned state) {
        // Only Scroll Lock toggles are clocks; a change of Num or Caps alone just updates
        // lastState.
        const bool scrollChanged = ((state ^ lastState) & scrollBit) != 0;
        lastState = state;
        if (!scrollChanged)
            return;
        const bool num = state & numBit;
        const bool caps = state & capsBit;
        const Clock::time_point now = Clock::now();
        // A gap longer than restartGap abandons a half-received command and any wake-up count.
        if (now - lastClock > restartGap) {
            receiving = false;
            wakeCount = 0;
        }
        lastClock = now;
        if (!receiving) {
            // A clock without both Num and Caps lit resets the count, so the wake-up clocks must
            // come in a row.
            wakeCount = num && caps ? wakeCount + 1 : 0;
            if (wakeCount == wakeUpClocks) {
                wakeCount = 0;
                receiving = true;
                decoder = CommandDecoder();
                symbol = 0;
                log << "woken" << std::endl;
                type(std::string(1, ackCharacter));
            }
            return;
        }
        onSymbol(num, caps);
    }

private:
    void onSymbol(bool num, bool caps) {
        // The symbol is fed to the decoder before the fault checks, so a dropped acknowledgement
        // still counts it.
        const int index = symbol++;
        const bool complete = decoder.feed(num, caps);
        // Dropping the acknowledgement of symbol dropAck ends reception once, and the host must
        // wake the token again.
        if (index == options.faults.dropAck && !dropped) {
            dropped = true;
            receiving = false;
            return;
        }
        type(std::string(1, ackCharacter));
        // A doubled acknowledgement before the last symbol also ends reception; on the last symbol
        // the reply follows it.
        if (index == options.faults.doubleAck && !doubled) {
            doubled = true;
            type(std::string(1, ackCharacter));
            if (!complete) {
                receiving = false;
                return;
            }
        }
        if (!complete)
            return;
        receiving = false;
        // The reply is built even when mute; only the logging and typing are skipped.
        const Bytes frame = replyFrame(decoder.payload(), options.faults);
        if (options.faults.mute)
            return;
        // Logged first: the host may act on the reply as soon as its last character is typed.
        log << "command " << hex(decoder.payload()) << " reply " << hex(frame) << std::endl;
        // The held reply waits after logging, so a test can read the log line before it creates
        // the hold file.
        awaitRelease();
        type(typedFrame(frame));
    }

    void awaitRelease() const {
        // Polls every 5 ms until the file exists, and after holdLimit gives up, so the reply is
        // typed anyway.
        if (options.holdPath.empty())
            return;
        struct stat info;
        const Clock::time_point limit = Clock::now() + holdLimit;
        while (::stat(options.holdPath.c_str(), &info) != 0 && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    unsigned indicatorBit(const char* name) {
        int index = -1;
        XkbGetNamedIndicator(display, XInternAtom(display, name, False), &index, nullptr, nullptr, nullptr);
        // An indicator the server doesn't know gives bit 0, so that light never reads as lit and,
        // for Scroll Lock, never clocks.
        return index < 0 ? 0 : 1u << index;
    }

    void type(const std::string& text) {
        if (options.faults.mute)
            return;
        // Each character is a press and a release, flushed and followed by a 1 ms pause; the XSync
        // at the end waits until the server has processed them.
        for (char c : text) {
            XTestFakeKeyEvent(display, keycodeOf(c), True, CurrentTime);
            XTestFakeKeyEvent(display, keycodeOf(c), False, CurrentTime);
            XFlush(display);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        XSync(display, False);
    }

    Display* display;
    Options options;
    std::ofstream log;
    unsigned numBit = 0;
    unsigned capsBit = 0;
    unsigned scrollBit = 0;
    unsigned lastState = 0;
    Clock::time_point lastClock;
    bool receiving = false;
    int wakeCount = 0;
    int symbol = 0;
    bool dropped = false;
    bool doubled = false;
    CommandDecoder decoder;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: kv-mirrel-token --log FILE [--drop-ack N] [--double-ack N] [--wrong-crc] "
                     "[--status HEX] [--mute] [--hold-reply PATH]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "kv-mirrel-token: cannot open the display\n");
        return 1;
    }
    int opcode, event, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    // Receives the XKB event base, the event type that every XKB event carries.
    int xkbEvent = 0;
    if (!XkbQueryExtension(display, &opcode, &xkbEvent, &error, &major, &minor) ||
        !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "kv-mirrel-token: the display lacks XKB or XTest\n");
        return 1;
    }
    // Only indicator state changes are selected from XKB.
    XkbSelectEvents(display, XkbUseCoreKbd, XkbIndicatorStateNotifyMask, XkbIndicatorStateNotifyMask);
    Token token(display, options);
    // Syncs so the event selection is in force before "ready" tells the host it may start.
    XSync(display, False);
    std::ofstream(options.logPath, std::ios::app) << "ready" << std::endl;
    for (;;) {
        XEvent next;
        XNextEvent(display, &next);
        if (next.type != xkbEvent)
            continue;
        // XkbEvent is a union overlaying XEvent, so the cast reads the same bytes; xkb_type tells
        // the XKB event kinds apart.
        const XkbEvent& xkb = reinterpret_cast<const XkbEvent&>(next);
        if (xkb.any.xkb_type == XkbIndicatorStateNotify)
            token.onIndicators(xkb.indicators.state);
    }
}
