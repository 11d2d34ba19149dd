#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct _XDisplay;

namespace platform {

// Scan codes (set 1) of the lock keys; the X keycode is the scan code + 8.
inline constexpr unsigned numLockScanCode = 0x45;
inline constexpr unsigned capsLockScanCode = 0x3A;
inline constexpr unsigned scrollLockScanCode = 0x46;

struct LockStates {
    bool num = false;
    bool caps = false;
    bool scroll = false;
    bool operator==(const LockStates& other) const {
        return num == other.num && caps == other.caps && scroll == other.scroll;
    }
};

// A key press or release the connection received.
struct KeyEvent {
    unsigned scanCode = 0;
    bool down = false;
};

// The X display cannot be opened or lacks XTest or XKB.
class DisplayUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One thread's own connection to the X display named by DISPLAY. Xlib errors are recorded for
// the calling thread, and a lost connection only marks this object dead: neither ends the process,
// and no Xlib call touches a lost connection again.
class LockKeyDisplay {
public:
    LockKeyDisplay();
    ~LockKeyDisplay();
    LockKeyDisplay(const LockKeyDisplay&) = delete;
    LockKeyDisplay& operator=(const LockKeyDisplay&) = delete;

    // Injects a key-down or key-up of the key with this scan code (XTest); 0 when it was sent,
    // otherwise the X error code or -1 for a lost connection.
    int sendKey(unsigned scanCode, bool down);
    // The Num, Caps and Scroll Lock indicators.
    LockStates lockStates();

    // Grabs these keys on the root window under any modifiers, so their events come here only;
    // 0 or the X error code.
    int grabKeys(const std::vector<unsigned>& scanCodes);
    // Releases the grabs; false when the server refused or the connection is lost.
    bool ungrabKeys();

    // The connection's socket, readable when events may be waiting.
    int fd() const { return socket; }
    // The next received key event; false when none is queued.
    bool nextKeyEvent(KeyEvent& event);
    // Waits until every request sent so far is processed.
    void sync();
    bool alive() const { return !lost; }

private:
    void close();

    _XDisplay* display = nullptr;
    int socket = -1;
    bool lost = false;
    std::vector<unsigned> grabbed;
};

}  // namespace platform
