#pragma once

#include "BleTransport.h"
#include "SCToken.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A secure-channel token reached over Bluetooth LE through gattwyn, by its index in the
// library's device list of the latest enumeration. Made with std::make_shared only.
class SCTokenBLE final : public SCToken {
public:
    // The tokens gattwyn lists now; none when the system lacks the BLE transport or the library
    // cannot be loaded.
    static std::vector<std::shared_ptr<SCToken>> enumerate();

    // Reads the name and serial through the bound functions (the library must be loaded).
    explicit SCTokenBLE(uint32_t index);

    std::string getSerial() override { return serialNumber; }
    // Never: a BLE token found anew always replaces one of the same serial.
    bool isConnected() override { return false; }
    // Frames of 20 bytes out; the answer's frames in until the message is complete. Besides the
    // library's codes: -101 begin or short write, -103 time-out, -109 too long, -110 bad frame,
    // -111 short frame.
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) override;
    std::string getName() override { return name; }
    void ping() override;
    // -100 while another abort of this token runs.
    void abort() override;

private:
    const BleTransport& transport;
    const uint32_t index;
    std::string name;
    std::string serialNumber;
    std::mutex abortMutex;
    std::atomic<bool> abortRequested{false};
};
