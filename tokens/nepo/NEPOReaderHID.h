#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <hidapi/hidapi.h>

#include "tokens/nepo/NEPOReader.h"

namespace orvane::nepo {

// One open NEPO HID device with its reader thread, which reads reports in short time-outs (so it
// ends promptly when the reader goes) and hands each to the transaction it belongs to.
class NEPOReaderHID : public NEPOReader {
public:
    // One reader per device of the vendor (product 0: any) on the usage page with a serial number.
    static std::vector<std::shared_ptr<NEPOReader>> enumerate(std::uint16_t vendorId, std::uint16_t productId,
                                                              std::uint16_t usagePage);

    // Takes ownership of the open device and starts the reader thread.
    explicit NEPOReaderHID(hid_device* device, std::size_t reportSize = nepoReportSize);
    ~NEPOReaderHID() override;
    NEPOReaderHID(const NEPOReaderHID&) = delete;
    NEPOReaderHID& operator=(const NEPOReaderHID&) = delete;

    std::shared_ptr<NEPOTransaction> transact(const NEPOTransaction& request,
                                              std::chrono::milliseconds timeout) override;
    std::shared_ptr<NEPOTransaction> transact(const NEPOTransaction& request) override;

    // Length and content checks of a complete reply against its request.
    static void checkReply(const NEPOTransaction& request, const NEPOTransaction& reply);

private:
    enum class Outcome { none, complete, refused, cancelled };
    struct PendingEntry {
        std::shared_ptr<NEPOTransaction> request;
        std::shared_ptr<NEPOTransaction> reply;
        Outcome outcome = Outcome::none;
    };
    class Registration;

    void readLoop();
    bool dispatch(const std::uint8_t* report);
    bool dispatchOnChannel(const std::uint8_t* report, std::uint32_t channel);
    bool dispatchOnBroadcast(const std::uint8_t* report);
    void writeReports(const std::vector<std::vector<std::uint8_t>>& reports, PendingEntry& entry,
                      std::shared_ptr<NEPOTransaction>& earlyReply);
    std::shared_ptr<NEPOTransaction> awaitOutcome(PendingEntry& entry, const NEPOTransaction& request,
                                                  std::chrono::milliseconds timeout);

    void raiseSignal();
    bool waitSignal(std::chrono::milliseconds timeout);

    hid_device* device;
    const std::size_t reportSize;
    std::vector<PendingEntry*> pending;
    std::mutex mutex;
    std::mutex writeMutex;
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> readFailed{false};
    bool signalRaised = false;
    std::mutex signalMutex;
    std::condition_variable signal;
    std::thread readerThread;
};

}  // namespace orvane::nepo
