#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tokens/SCToken.h"
#include "tokens/tollan/AbortFlag.h"
#include "tokens/tollan/GattService.h"
#include "tokens/tollan/Tollan.h"

// The secure-channel token behind a Tollan dongle: requests go out in 20-byte frames to its Tx
// characteristic, replies come back as indications of its Rx characteristic.
class SCTokenTollan final : public SCToken {
public:
    // At most one token: the first dongle that connects to its token and passes the handle search.
    static std::vector<std::shared_ptr<SCToken>> enumerate();

    // Reads the serial number (handle 15) and the name (handle 3) through the dongle.
    explicit SCTokenTollan(std::shared_ptr<Tollan> dongle);

    std::string getSerial() override { return serialNumber; }
    bool isConnected() override;
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) override;
    std::string getName() override { return name; }
    void ping() override;
    void abort() override;

    // Polls the dongle for about 4.8 seconds at most until it is connected to a token; false when
    // it is not, or once the abort flag is raised.
    static bool waitForConnection(Tollan& dongle, AbortFlag& abort);
    // Sets the Tx, Rx and Rx configuration handles from the secure-channel service; 0 or -1.
    static int findHandles(const GATT_SERVICE_T& service);

private:
    // These three throw -102 once the abort flag is raised.
    bool ensureConnected();
    void enableIndications();
    void writeFrame(std::vector<uint8_t>& frame);
    int reconnect();
    void throwIfAborted() const;

    AbortFlag aborted;
    std::shared_ptr<Tollan> dongle;
    std::string name;
    std::string serialNumber;
    std::mutex abortMutex;
};
