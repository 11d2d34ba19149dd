/*
 * Implements the simulated USB HID bus behind the hidsim controls: a process-wide singleton holds
 * the devices, their open handles and a transcript, all guarded by one mutex and woken through one
 * condition variable. A write goes to the device's model, which answers through an Emitter. The
 * answer is inserted into the device's scheduled queue by due time and copied into the queue of
 * each handle open at that moment once it is due. A read drains its handle's queue, waiting until
 * a report comes, the next scheduled report is due, the timeout passes or the device is unplugged.
 * Methods ending in Locked expect the caller to hold the mutex.
 */
#include "HidBus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Scenario.h"

namespace hidsim {

namespace {

constexpr const char* scenarioVariable = "KV_HIDSIM_SCENARIO";
constexpr const char* transcriptVariable = "KV_HIDSIM_TRANSCRIPT";

}  // namespace

// Uppercase, two digits per byte, no separators: {0x0A, 0xFF} gives "0AFF", and an empty report
// gives an empty string.
std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Models call this from inside HidBus::write or HidBus::release, so the bus mutex is already held,
// which deliverLocked relies on.
void Emitter::report(const Bytes& bytes, std::chrono::milliseconds delay, int tag) {
    bus.deliverLocked(device, bytes, delay, tag);
}

// Untagged reports carry tag 0, so returning here keeps cancel(0) from removing them. Reports
// already read cannot be withdrawn.
void Emitter::cancel(int tag) {
    if (tag == 0)
        return;
    const auto tagged = [tag](const Delivery& d) { return d.tag == tag; };
    for (OpenHandle* handle : device.handles) {
        auto& queue = handle->queue;
        queue.erase(std::remove_if(queue.begin(), queue.end(), tagged), queue.end());
    }
    device.scheduled.erase(std::remove_if(device.scheduled.begin(), device.scheduled.end(), tagged),
                           device.scheduled.end());
    // The withdrawal is recorded even when nothing matched the tag.
    bus.recordLocked(device.info.path + " withdrawn " + std::to_string(tag));
}

HidBus& HidBus::instance() {
    static HidBus bus;
    return bus;
}

// The first call reads the environment and later calls do nothing. With no scenario variable, or
// an empty one, the bus stays without devices.
void HidBus::ensureLoaded() {
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded)
        return;
    loaded = true;
    if (const char* file = std::getenv(transcriptVariable))
        transcriptFile = file;
    const char* path = std::getenv(scenarioVariable);
    if (path && *path)
        devices = loadDevices(path);
}

// The file is parsed before the lock is taken, so a bad file throws without changing the bus. The
// old devices are not marked unplugged: handles still open keep them alive through their
// shared_ptr, but they can no longer be found by path.
void HidBus::load(const std::string& scenarioPath) {
    auto fresh = loadDevices(scenarioPath);
    std::lock_guard<std::mutex> lock(mutex);
    loaded = true;
    devices = std::move(fresh);
    lines.clear();
}

// Unlike load, this marks each device unplugged first, so reads blocked on them wake and return
// -1. Setting loaded keeps a later ensureLoaded from reading the environment.
void HidBus::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    loaded = true;
    for (auto& device : devices)
        unplugLocked(*device);
    devices.clear();
    lines.clear();
}

std::vector<DeviceInfo> HidBus::plugged() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<DeviceInfo> infos;
    for (const auto& device : devices)
        if (!device->unplugged)
            infos.push_back(device->info);
    return infos;
}

// Caller holds the mutex. The first device with that path wins; null if none has it.
std::shared_ptr<SimDevice> HidBus::find(const std::string& path) {
    for (const auto& device : devices)
        if (device->info.path == path)
            return device;
    return nullptr;
}

OpenHandle* HidBus::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<SimDevice> device = find(path);
    if (!device || device->unplugged)
        return nullptr;
    // Due reports go out before the new handle is added, so it only receives reports that arrive
    // after it opened.
    arriveLocked(*device);
    // The caller owns the handle until it passes it to close.
    auto* handle = new OpenHandle{device, {}, false};
    device->handles.push_back(handle);
    recordLocked(path + " opened");
    return handle;
}

void HidBus::close(OpenHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& handles = handle->device->handles;
    handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
    recordLocked(handle->device->info.path + " closed");
    delete handle;
}

// data[0] is the report ID and is dropped, so a 65-byte write hands the model a 64-byte report.
// The result is taken before onReport runs.
int HidBus::write(OpenHandle* handle, const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    SimDevice& device = *handle->device;
    if (device.unplugged || length == 0)
        return -1;
    Bytes report(data + 1, data + length);
    recordLocked(device.info.path + " > " + toHex(report));
    const int result = device.model->writeResult(length);
    Emitter out(*this, device);
    device.model->onReport(report, out);
    // With unplugAfterWrites 2, the second write still reaches the model and returns its result,
    // and only then is the device unplugged.
    if (device.unplugAfterWrites >= 0 && ++device.writes >= device.unplugAfterWrites)
        unplugLocked(device);
    return result;
}

// Returns the bytes copied (a longer report is cut to length and the rest discarded), 0 on
// timeout, or -1 once unplugged. A negative timeout blocks forever unless the handle is
// nonblocking; then it clamps to 0, and like a timeout of 0 it polls once.
int HidBus::read(OpenHandle* handle, std::uint8_t* data, std::size_t length, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool forever = timeoutMs < 0 && !handle->nonblocking;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // Checked before the queue, so reports still queued are not read after an unplug.
        if (handle->device->unplugged)
            return -1;
        // No timer thread exists, so scheduled reports only reach the queues when a read or a
        // delivery moves them here.
        arriveLocked(*handle->device);
        const auto now = Clock::now();
        if (!handle->queue.empty()) {
            const Bytes report = std::move(handle->queue.front().report);
            handle->queue.pop_front();
            ++handle->device->reads;
            const std::size_t count = std::min(length, report.size());
            std::memcpy(data, report.data(), count);
            return static_cast<int>(count);
        }
        if (!forever && now >= deadline)
            return 0;
        // Waking at the next scheduled report lets a delayed answer arrive on time without anyone
        // calling notify.
        auto wakeAt = forever ? Clock::time_point::max() : deadline;
        if (!handle->device->scheduled.empty())
            wakeAt = std::min(wakeAt, handle->device->scheduled.front().due);
        // A spurious wakeup just runs the loop again.
        if (wakeAt == Clock::time_point::max())
            changed.wait(lock);
        else
            changed.wait_until(lock, wakeAt);
    }
}

bool HidBus::failed(OpenHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex);
    return handle->device->unplugged;
}

void HidBus::inject(const std::string& path, const Bytes& report) {
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<SimDevice> device = find(path))
        deliverLocked(*device, report, std::chrono::milliseconds(0), 0);
}

void HidBus::release(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<SimDevice> device = find(path)) {
        Emitter out(*this, *device);
        device->model->release(out);
    }
}

int HidBus::reads(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::shared_ptr<SimDevice> device = find(path);
    return device ? device->reads : 0;
}

void HidBus::unplug(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<SimDevice> device = find(path))
        unplugLocked(*device);
}

std::vector<std::string> HidBus::transcript() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

void HidBus::unplugLocked(SimDevice& device) {
    if (device.unplugged)
        return;
    device.unplugged = true;
    recordLocked(device.info.path + " unplugged");
    changed.notify_all();
}

// upper_bound puts the report after others with the same due time, so reports sent one after
// another keep their order. A zero delay makes the report arrive at once. The transcript adds "
// +50ms" for a 50 ms delay and nothing for 0.
void HidBus::deliverLocked(SimDevice& device, const Bytes& report, std::chrono::milliseconds delay, int tag) {
    const auto due = Clock::now() + delay;
    auto& scheduled = device.scheduled;
    auto at = std::upper_bound(scheduled.begin(), scheduled.end(), due,
                               [](const Clock::time_point& t, const Delivery& d) { return t < d.due; });
    scheduled.insert(at, Delivery{due, report, tag});
    arriveLocked(device);
    recordLocked(device.info.path + " < " + toHex(report) +
                 (delay.count() ? " +" + std::to_string(delay.count()) + "ms" : std::string()));
    changed.notify_all();
}

// Each handle gets its own copy. The loop stops at the first report that is not due, since the
// queue is sorted. With no handle open, due reports are dropped.
void HidBus::arriveLocked(SimDevice& device) {
    const auto now = Clock::now();
    for (; !device.scheduled.empty() && device.scheduled.front().due <= now; device.scheduled.pop_front())
        for (OpenHandle* handle : device.handles)
            handle->queue.push_back(device.scheduled.front());
}

// The file is reopened in append mode for each line, so load and clear empty the in-memory lines
// but leave the file as it is.
void HidBus::recordLocked(const std::string& line) {
    lines.push_back(line);
    if (!transcriptFile.empty())
        std::ofstream(transcriptFile, std::ios::app) << line << "\n";
}

}  // namespace hidsim
