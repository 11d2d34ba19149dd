#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hidsim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct DeviceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;  // empty: the entry has no serial-number string
    bool hasSerialNumber = true;
    std::string product;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 1;
};

class Emitter;

// What a device does with the reports the host writes. Runs under the bus lock.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // One report as written, without the report ID byte.
    virtual void onReport(const Bytes& report, Emitter& out) = 0;
    // The count hid_write reports for a write of length bytes.
    virtual int writeResult(std::size_t length) const { return static_cast<int>(length); }
    // The test's signal to send the oldest answer the device holds back, if it holds any.
    virtual void release(Emitter&) {}
};

struct Delivery {
    Clock::time_point due;
    Bytes report;
    int tag = 0;
};

struct SimDevice;

struct OpenHandle {
    std::shared_ptr<SimDevice> device;
    std::deque<Delivery> queue;  // reports that have come, in order
    bool nonblocking = false;
};

struct SimDevice {
    DeviceInfo info;
    std::unique_ptr<DeviceModel> model;
    std::deque<Delivery> scheduled;  // reports still to come, ordered by due time
    bool unplugged = false;
    int writes = 0;
    int reads = 0;  // reports read, on all handles
    int unplugAfterWrites = -1;  // -1: never
    std::vector<OpenHandle*> handles;
};

// Reports of one device to every handle open to it when they come, as hidraw hands them out.
class Emitter {
public:
    Emitter(class HidBus& bus, SimDevice& device) : bus(bus), device(device) {}
    void report(const Bytes& bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0), int tag = 0);
    // Withdraws the reports of the tag that have not been read yet; tag 0 marks none.
    void cancel(int tag);

private:
    HidBus& bus;
    SimDevice& device;
};

// The simulated USB bus: devices, open handles, the transcript. One lock for all of it.
class HidBus {
public:
    static HidBus& instance();

    void ensureLoaded();
    void load(const std::string& scenarioPath);
    void clear();

    std::vector<DeviceInfo> plugged();
    OpenHandle* open(const std::string& path);
    void close(OpenHandle* handle);
    int write(OpenHandle* handle, const std::uint8_t* data, std::size_t length);
    int read(OpenHandle* handle, std::uint8_t* data, std::size_t length, int timeoutMs);
    bool failed(OpenHandle* handle);

    void inject(const std::string& path, const Bytes& report);
    void release(const std::string& path);
    int reads(const std::string& path);
    void unplug(const std::string& path);
    std::vector<std::string> transcript();

private:
    friend class Emitter;
    std::shared_ptr<SimDevice> find(const std::string& path);
    void unplugLocked(SimDevice& device);
    void deliverLocked(SimDevice& device, const Bytes& report, std::chrono::milliseconds delay, int tag);
    // Hands the scheduled reports that are due to the handles open now.
    void arriveLocked(SimDevice& device);
    void recordLocked(const std::string& line);

    std::mutex mutex;
    std::condition_variable changed;
    bool loaded = false;
    std::vector<std::shared_ptr<SimDevice>> devices;
    std::vector<std::string> lines;
    std::string transcriptFile;
};

std::string toHex(const Bytes& bytes);

}  // namespace hidsim
