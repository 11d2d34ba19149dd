#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "HidBus.h"
#include "SimulatedToken.h"

namespace hidsim {

struct TollanOptions {
    int linkState = 0;            // link state at start; 7 is connected to the token
    bool inRange = true;          // a token answers a connection
    int connectAfterPolls = 1;    // state polls after connect and target UUID until the link is up
    int busyConnects = 0;         // connects answered 'i' 04 first
    int busyWrites = 0;           // handle writes answered 'i' 04 first
    std::vector<std::string> bonding{"9000"};  // bond replies in turn ("6908:<passkey>"); the last repeats
    bool silent = false;          // never echoes a command
    bool rxFirst = false;         // the Rx characteristic is listed before Tx
    bool rxDescriptor = true;     // the Rx characteristic has its 0x2902 descriptor
    bool abortService = true;
    std::vector<Bytes> stray;     // reports sent before every echo
    int heldEchoes = 0;           // echoes of the first commands held back, each with what follows it, until the
                                  // test releases the oldest or a command whose echo is not held comes
    int lostEchoes = 0;           // echoes of the first commands never sent, nor what would come with them
    int lostEchoCommand = -1;     // the command byte of which one echo is never sent (-1: none),
    int lostEchoNumber = 1;       // and which of its echoes, counting from 1
    int chatterMs = 0;            // a 1-byte Rx indication this often, until 20 s past the latest command (0: none)
};

// A Tollan Bluetooth dongle with one secure-channel token behind it: command echoes, link
// states, busy replies, GATT handles and discovery, Tx frames in and '3' indications out.
class TollanDongleModel : public DeviceModel {
public:
    TollanDongleModel(std::shared_ptr<simtoken::SimulatedToken> token, TollanOptions options);
    void onReport(const Bytes& report, Emitter& out) override;
    // Sends the oldest held echo and what waits behind it up to the next held echo.
    void release(Emitter& out) override;

private:
    struct Pending {
        Bytes report;
        std::chrono::milliseconds delay;
        int tag;
    };

    // Every report in answer to a command: in order, none before a held echo. A command whose
    // echo is not held lets every held echo out first, as a dongle that answers late but in order.
    void send(const Bytes& report, Emitter& out, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
              int tag = 0);
    void deliver(std::deque<Pending>& reports, Emitter& out);
    void chatter(Emitter& out);
    void echo(std::uint8_t command, std::uint8_t s1, std::uint8_t s2, const Bytes& data, Emitter& out,
              std::size_t statusAt = 2);
    void readHandle(int handle, Emitter& out);
    void writeHandle(int handle, const Bytes& data, Emitter& out);
    void takeFrame(const Bytes& frame, Emitter& out);
    void discoverService(const Bytes& uuid, Emitter& out);
    void discoverCharacteristics(int start, int end, Emitter& out);
    void discoverDescriptors(int start, int end, Emitter& out);

    struct Characteristic {
        int handle;
        int valueHandle;
        Bytes uuid;  // least significant byte first
        int descriptor;  // 0: none
    };
    std::vector<Characteristic> characteristics() const;

    std::shared_ptr<simtoken::SimulatedToken> token;
    TollanOptions options;
    int link;
    bool connectRequested = false;
    bool targetSet = false;
    int polls = 0;
    std::size_t bondStep = 0;
    bool indicationsEnabled = false;
    Bytes request;
    int framesLeft = 0;
    int replyTag = 0;
    int echoesToHold;
    int echoesOfLostCommand = 0;
    std::deque<std::deque<Pending>> held;  // one entry per held echo: it and what came after it
    Clock::time_point nextChatter{};
};

}  // namespace hidsim
