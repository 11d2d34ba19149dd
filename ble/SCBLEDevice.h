#pragma once

#include "BLECharacteristic.h"
#include "BLEDevice.h"
#include "BLEService.h"
#include "Listener.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ble {

// One LE token with the secure-channel service: frames written to Tx, notifications of Rx
// queued during a transaction.
class SCBLEDevice : public std::enable_shared_from_this<SCBLEDevice> {
public:
    // Every device with the secure-channel service that can be made into a token.
    static std::vector<std::shared_ptr<SCBLEDevice>> enumerate();

    // std::out_of_range without Device Information, std::invalid_argument without the
    // secure-channel service or its Tx or Rx.
    explicit SCBLEDevice(std::shared_ptr<BLEDevice> device);
    ~SCBLEDevice();
    SCBLEDevice(const SCBLEDevice&) = delete;
    SCBLEDevice& operator=(const SCBLEDevice&) = delete;

    const std::string& getName() const { return name; }
    const std::string& getSerial() const { return serial; }

    // Starts a new transaction (ending an open one) and clears an earlier abort.
    void beginTransaction();
    void endTransaction();
    // Drops what is queued, then writes the bytes to Tx in one write.
    void send(const std::vector<uint8_t>& bytes);
    // The first queued notification; empty after the time-out or once aborted.
    std::vector<uint8_t> receive(uint32_t timeoutMs);
    void ping();
    // Wakes a waiting receive; false when the token has no abort service or characteristic.
    bool abort();
    void onData(const std::vector<uint8_t>& bytes);

private:
    std::shared_ptr<BLEDevice> device;
    std::shared_ptr<BLEService> service;
    std::shared_ptr<BLECharacteristic> tx;
    std::shared_ptr<BLECharacteristic> rx;
    std::optional<Listener> listener;
    std::deque<std::vector<uint8_t>> queue;
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::atomic<bool> aborted{false};
    std::string name;
    std::string serial;
};

}  // namespace orvane::ble
