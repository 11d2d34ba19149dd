/*
 * Wraps one secure-channel token over GATT. Construction reads the name and serial from Device
 * Information and finds the Tx and Rx characteristics. A transaction registers a listener on Rx
 * whose notifications go into a mutex-guarded queue, and receive waits on a condition variable for
 * that queue. send empties the queue before writing, and abort sets a flag that makes any waiting
 * receive return empty. The listener delivers only while a shared_ptr still owns the token.
 */
#include "SCBLEDevice.h"

#include "DeviceInformation.h"

#include <chrono>
#include <stdexcept>

namespace orvane::ble {

namespace flags = platform::gatt::flags;

namespace {

constexpr uint8_t abortByte = 0x5A;

}  // namespace

// A device whose construction throws, for lack of Device Information, the service or Tx or Rx, is
// skipped, so the list can be shorter than the devices having the service.
std::vector<std::shared_ptr<SCBLEDevice>> SCBLEDevice::enumerate() {
    std::vector<std::shared_ptr<SCBLEDevice>> tokens;
    for (const std::shared_ptr<BLEDevice>& device : BLEDevice::enumerateWithService(secureChannelServiceUuid)) {
        try {
            tokens.push_back(std::make_shared<SCBLEDevice>(device));
        } catch (...) {
            // A device that cannot be made into a token is not listed.
        }
    }
    return tokens;
}

SCBLEDevice::SCBLEDevice(std::shared_ptr<BLEDevice> bleDevice) : device(std::move(bleDevice)) {
    CharacteristicMap information = getDeviceInformationCharacteristics(device);
    std::string model = readDeviceInformationText(information, modelNumberString);
    std::string manufacturer = readDeviceInformationText(information, manufacturerNameString);
    // The name is the manufacturer, a space, then the model; manufacturer "A" and model "B" give
    // "A B".
    name = manufacturer + " " + model;
    serial = readDeviceInformationText(information, serialNumberString);

    ServiceMap services = device->getServices();
    auto found = services.find(secureChannelServiceUuid);
    if (found == services.end()) throw std::invalid_argument("Secure channel service not found.");
    service = found->second;
    CharacteristicMap characteristics = service->getCharacteristics();
    auto txFound = characteristics.find(txCharacteristicUuid);
    auto rxFound = characteristics.find(rxCharacteristicUuid);
    if (txFound == characteristics.end() || rxFound == characteristics.end())
        throw std::invalid_argument("Rx or Tx characteristic not found.");
    tx = txFound->second;
    rx = rxFound->second;
    // Rx gets the same encrypted-connection flag for its descriptor writes that every Tx write
    // uses.
    rx->setDescriptorWriteFlags(flags::connectionEncrypted);
}

// Ending the transaction removes the Rx listener; an exception must not leave a destructor, so it
// is swallowed.
SCBLEDevice::~SCBLEDevice() {
    try {
        endTransaction();
    } catch (...) {
        // Nothing is left to report to.
    }
}

void SCBLEDevice::beginTransaction() {
    // Ending any open transaction first keeps this token at one listener on Rx.
    endTransaction();
    aborted = false;
    // The callback holds only a weak reference, so it neither keeps the token alive nor reaches it
    // after destruction; weak_from_this is empty when no shared_ptr owns the token, and then
    // notifications are dropped.
    std::weak_ptr<SCBLEDevice> self = weak_from_this();
    listener.emplace([self](const std::vector<uint8_t>& bytes) {
        if (auto token = self.lock()) token->onData(bytes);
    });
    try {
        rx->addListener(*listener);
    } catch (...) {
        // Clearing the optional on failure keeps endTransaction from removing a listener that was
        // never added.
        listener.reset();
        throw;
    }
}

void SCBLEDevice::endTransaction() {
    if (!listener) return;
    // The copy equals the registered listener because copies share one function pointer; the
    // optional is cleared before removal, so a throwing removeListener still leaves the
    // transaction ended.
    Listener current = *listener;
    listener.reset();
    rx->removeListener(current);
}

void SCBLEDevice::send(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Notifications queued before this call are dropped before the write, so a later receive
        // cannot return an answer left over from an earlier exchange.
        queue.clear();
    }
    tx->setValue(flags::connectionEncrypted, bytes);
}

std::vector<uint8_t> SCBLEDevice::receive(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(queueMutex);
    // The wait is skipped when data is already queued. The predicate ends it on abort or data and
    // ignores spurious wakeups, and a time-out of 0 returns at once.
    if (queue.empty())
        queueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return aborted || !queue.empty(); });
    // Abort wins over queued data: once aborted, receive returns empty until beginTransaction
    // clears the flag.
    if (aborted || queue.empty()) return {};
    std::vector<uint8_t> first = std::move(queue.front());
    queue.pop_front();
    return first;
}

void SCBLEDevice::onData(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Called from the listener on whatever thread delivers Rx notifications. The lock is
        // released before notifying, so the woken receiver can take it at once.
        queue.push_back(bytes);
    }
    queueChanged.notify_all();
}

void SCBLEDevice::ping() {
    ServiceMap services = device->getServices();
    // at() throws std::out_of_range when the Device Information service or model number
    // characteristic is missing.
    CharacteristicMap information = services.at(uuidFromShort(deviceInformationService))->getCharacteristics();
    // The force-read flag sends the read to the token, so a broken link surfaces here as an
    // exception.
    information.at(uuidFromShort(modelNumberString))->getValue(flags::connectionEncrypted | flags::forceReadFromDevice);
}

bool SCBLEDevice::abort() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        aborted = true;
    }
    queueChanged.notify_all();
    ServiceMap services = device->getServices();
    auto abortService = services.find(abortServiceUuid);
    if (abortService == services.end()) return false;
    CharacteristicMap characteristics = abortService->second->getCharacteristics();
    auto abortCharacteristic = characteristics.find(abortCharacteristicUuid);
    if (abortCharacteristic == characteristics.end()) return false;
    // A single-byte write with the encrypted-connection flag, like Tx.
    abortCharacteristic->second->setValue(flags::connectionEncrypted, {abortByte});
    return true;
}

}  // namespace orvane::ble
