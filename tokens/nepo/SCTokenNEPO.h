#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tokens/DeviceManager.h"
#include "tokens/SCToken.h"
#include "tokens/nepo/NEPOReader.h"

// A secure-channel token on the NEPO HID packet protocol: its channel, name and serial come
// from an init exchange, each request travels as one application message, a sync aborts.
class SCTokenNEPO final : public SCToken, public NepoStatusSource {
public:
    // The tokens of the readers whose device lists the application command, in reader order.
    // An init exchange that fails ends the enumeration with its NEPO exception.
    static std::vector<std::shared_ptr<SCToken>> enumerate(std::vector<std::shared_ptr<orvane::nepo::NEPOReader>> readers);

    // Runs the init exchange; its NEPO exceptions leave the constructor.
    explicit SCTokenNEPO(std::shared_ptr<orvane::nepo::NEPOReader> reader);

    std::string getSerial() override { return serialNumber; }
    bool isConnected() override { return connected; }
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) override;
    std::string getName() override { return name; }
    void ping() override;
    void abort() override;

private:
    std::shared_ptr<orvane::nepo::NEPOReader> reader;
    std::uint32_t channelId = 0;
    std::string name;
    std::string serialNumber;
    bool connected = false;
    std::mutex abortMutex;
};

// The NEPO family of the device manager: the readers of the vendor on the usage page, opened
// anew at every call.
TokenFactory nepoTokenFactory(std::uint16_t vendorId, std::uint16_t usagePage);
