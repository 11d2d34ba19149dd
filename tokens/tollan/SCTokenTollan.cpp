/*
 * Finds a secure-channel token behind a Tollan dongle and runs request and reply exchanges with
 * it. Enumeration and each reconnection rediscover the token's secure-channel service and store
 * its Tx and Rx handles in process-wide shared state. An exchange clears the abort flag, drops
 * stale indications, makes sure the link is up, enables indications, writes the request in 20-byte
 * frames, then gathers indications into a reply. An abort raises the flag, which ends a running
 * exchange's pauses and frame writes, and writes a stop byte to the token's abort characteristic.
 * Failures surface as ErrorException codes.
 */
#include "tokens/tollan/SCTokenTollan.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tokens/SCTokenMessage.h"
#include "tokens/tollan/TollanUuids.h"

namespace {

// The value of the third byte from Tollan_GetState that means the link is up.
constexpr unsigned char linkConnected = 7;
constexpr int serialHandle = 15;
constexpr int nameHandle = 3;
constexpr std::size_t frameSize = 20;
constexpr int connectionPasses = 2;
// Each connection target gets 12 polls 100 ms apart, 1.2 seconds, in each pass.
constexpr int statePolls = 12;
constexpr std::chrono::milliseconds statePollPause{100};
constexpr int indicationTries = 6;
constexpr std::chrono::milliseconds indicationRetryPause{1000};

// The GATT handles of the one Tollan token, shared by every SCTokenTollan of the process and
// written by the handle search and the abort.
struct TokenHandles {
    // The value handle of the Tx characteristic that request frames are written to.
    std::uint16_t tx = 0;
    std::uint16_t rx = 0;
    // The client configuration descriptor of the Rx characteristic, written to turn on
    // indications.
    std::uint16_t rxConfiguration = 0;
    std::uint16_t abort = 0;
};

// Guards sharedHandles; handles() returns a copy, so a caller never sees a half-written set.
std::mutex handlesMutex;
TokenHandles sharedHandles;

TokenHandles handles() {
    std::lock_guard<std::mutex> lock(handlesMutex);
    return sharedHandles;
}

// A length that differs from the expected UUID's size never matches, so a 16-bit UUID never equals
// a 128-bit one.
bool sameUuid(const std::uint8_t* uuid, std::uint8_t length, const Uuid& expected) {
    return length == expected.size() && std::equal(expected.begin(), expected.end(), uuid);
}

// Empty string when the read fails; otherwise as many bytes as the dongle reported, at most 20.
std::string readText(Tollan& dongle, int handle) {
    int length = 0;
    unsigned char data[20] = {};
    if (dongle.Tollan_ReadHandle(handle, &length, data) <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// -1 when the service is not found; otherwise the result of the handle search.
int discoverSecureChannel(Tollan& dongle) {
    Uuid uuid = secureChannelServiceUuid;
    GATT_SERVICE_T service;
    if (dongle.Tollan_DiscoverPrimaryService(static_cast<unsigned char>(uuid.size()), uuid.data(), &service) != 0)
        return -1;
    return SCTokenTollan::findHandles(service);
}

}  // namespace

// A dongle that does not echo is given up at once rather than polled for minutes (two seconds a
// call) under the device manager's lock.
bool SCTokenTollan::waitForConnection(Tollan& dongle, AbortFlag& abort) {
    // The result is not checked; the state polls below decide whether the link came up.
    dongle.Tollan_ConnectToDevice(2);
    for (int pass = 0; pass < connectionPasses; ++pass) {
        for (Uuid target : connectionTargets) {
            if (abort.raised() || dongle.Tollan_SetGenUUID(target.data()) == Tollan::noEcho)
                return false;
            for (int poll = 0; poll < statePolls; ++poll) {
                // The pause is both the poll interval and the abort check: it returns true, ending
                // the wait, as soon as the flag is raised.
                if (abort.pause(statePollPause))
                    return false;
                unsigned char state[3] = {};
                const int result = dongle.Tollan_GetState(state);
                // 144 is the success code of Tollan_GetState.
                if (result == 144 && state[2] == linkConnected)
                    return true;
                if (result == Tollan::noEcho)
                    return false;
            }
        }
    }
    return false;
}

// The search stops once both Tx and Rx are found. Rx counts only when it has a 16-bit client
// configuration descriptor. The shared handles are written only when both are found, so a failed
// search leaves the previous ones in place; the abort handle is never touched here.
int SCTokenTollan::findHandles(const GATT_SERVICE_T& service) {
    if (!sameUuid(service.uuid, service.uuidLength, secureChannelServiceUuid))
        return -1;
    bool txFound = false;
    bool rxFound = false;
    TokenHandles found;
    for (std::size_t i = 0; i < service.characteristicCount && !(txFound && rxFound); ++i) {
        const GATT_CHARACTERISTIC_T& characteristic = service.characteristics[i];
        if (sameUuid(characteristic.uuid, characteristic.uuidLength, txCharacteristicUuid)) {
            found.tx = characteristic.valueHandle;
            txFound = true;
        } else if (sameUuid(characteristic.uuid, characteristic.uuidLength, rxCharacteristicUuid)) {
            for (std::size_t d = 0; d < characteristic.descriptorCount; ++d) {
                const GATT_DESCRIPTOR_T& descriptor = characteristic.descriptors[d];
                if (descriptor.uuidLength == 2 &&
                    (descriptor.uuid[0] | descriptor.uuid[1] << 8) == clientConfigurationUuid) {
                    found.rx = characteristic.valueHandle;
                    found.rxConfiguration = descriptor.handle;
                    rxFound = true;
                    break;
                }
            }
        }
    }
    if (!txFound || !rxFound)
        return -1;
    std::lock_guard<std::mutex> lock(handlesMutex);
    sharedHandles.tx = found.tx;
    sharedHandles.rx = found.rx;
    sharedHandles.rxConfiguration = found.rxConfiguration;
    return 0;
}

// The loop stops at the first token. The never-raised flag lets each connection wait run to its
// limit. The device list is freed on both the normal and the exception path.
std::vector<std::shared_ptr<SCToken>> SCTokenTollan::enumerate() {
    std::vector<std::shared_ptr<SCToken>> tokens;
    hid_device_info* list = Tollan::Tollan_devices();
    try {
        for (hid_device_info* info = list; info && tokens.empty(); info = info->next) {
            hid_device* device = hid_open_path(info->path);
            if (!device)
                continue;
            // The Tollan closes the HID handle when destroyed, so a dongle that yields no token is
            // closed as its pointer goes out of scope.
            auto dongle = std::make_shared<Tollan>(device, info->path);
            AbortFlag none;
            if (waitForConnection(*dongle, none) && discoverSecureChannel(*dongle) == 0)
                tokens.push_back(std::make_shared<SCTokenTollan>(dongle));
        }
    } catch (...) {
        hid_free_enumeration(list);
        throw;
    }
    hid_free_enumeration(list);
    return tokens;
}

// A failed read leaves the serial number or name empty.
SCTokenTollan::SCTokenTollan(std::shared_ptr<Tollan> tollan) : dongle(std::move(tollan)) {
    serialNumber = readText(*dongle, serialHandle);
    name = readText(*dongle, nameHandle);
}

bool SCTokenTollan::isConnected() {
    unsigned char state[3] = {};
    return dongle->Tollan_GetState(state) == 144 && state[2] == linkConnected;
}

// -102 is the code for an aborted exchange.
void SCTokenTollan::throwIfAborted() const {
    if (aborted.raised())
        throw ErrorException(-102);
}

// Reconnecting can take seconds, so the flag is checked before and after it. The result of
// reconnect() is ignored; the final state query decides.
bool SCTokenTollan::ensureConnected() {
    if (isConnected())
        return true;
    throwIfAborted();
    reconnect();
    throwIfAborted();
    return isConnected();
}

// A successful connection is followed by a fresh handle search, which rewrites the shared Tx and
// Rx handles.
int SCTokenTollan::reconnect() {
    if (!waitForConnection(*dongle, aborted))
        return -1;
    return discoverSecureChannel(*dongle);
}

// Up to six writes. After each failure there is a 1-second pause that an abort ends, then a
// connection check: -101 when the link cannot be restored, and -999 after the sixth failure. For
// example, attempt 6 fails, the pause runs out, the link is fine, attempt equals 6, so -999 is
// thrown.
void SCTokenTollan::enableIndications() {
    for (int attempt = 1;; ++attempt) {
        // Little-endian 0x0002, the indication bit of a GATT client configuration descriptor.
        unsigned char enable[] = {0x02, 0x00};
        const int result = dongle->writeHandleUnlessStopped(aborted.value(), handles().rxConfiguration, 2, enable);
        // 1 is writeHandleUnlessStopped's success result.
        if (result == 1)
            return;
        if (result == Tollan::stopped || aborted.pause(indicationRetryPause))
            throw ErrorException(-102);
        const bool linked = ensureConnected();
        if (!linked)
            throw ErrorException(-101);
        if (attempt == indicationTries)
            throw ErrorException(-999);
    }
}

// The abort flag is looked at under the dongle's global mutex, as the frame is written: no frame
// goes out once an abort that raised it has made its first dongle call.
void SCTokenTollan::writeFrame(std::vector<uint8_t>& frame) {
    // The write returns Tollan::stopped when the flag was found raised just before the frame went
    // out.
    const int result =
        dongle->writeHandleUnlessStopped(aborted.value(), handles().tx, static_cast<int>(frame.size()), frame.data());
    if (result == Tollan::stopped)
        throw ErrorException(-102);
    if (result != 1)
        throw ErrorException(-101);
    // A raise during the write still ends the exchange before the next frame.
    throwIfAborted();
}

std::vector<uint8_t> SCTokenTollan::transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) {
    // A raise that came before this line has no effect on this exchange.
    aborted.clear();
    unsigned short handle = 0;
    unsigned int length = 0;
    unsigned char data[61];
    // Indications left from before are dropped. An abort ends the drain; a dongle that keeps
    // sending them fails the exchange once the dongle's echo time-out, or the exchange's own
    // when that is shorter, has passed here.
    const auto drainDeadline = std::chrono::steady_clock::now() + std::min(timeout, dongle->echoWait());
    for (;;) {
        const int result = dongle->Tollan_getIndication(handle, length, data);
        throwIfAborted();
        // Zero means the 500 ms read found nothing. A read error also ends the drain.
        if (result <= 0)
            break;
        if (std::chrono::steady_clock::now() > drainDeadline)
            throw ErrorException(-103);
    }
    if (!ensureConnected())
        throw ErrorException(-101);
    enableIndications();

    std::vector<std::vector<uint8_t>> frames;
    try {
        // A request that cannot be split fails with -109.
        frames = SCTokenMessage::split(request, frameSize);
    } catch (const std::out_of_range&) {
        throw ErrorException(-109);
    }
    for (std::vector<uint8_t>& frame : frames)
        writeFrame(frame);

    // The reply deadline starts only after the last frame is written, so writing time is not
    // counted.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    SCTokenMessage reply;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline)
            throw ErrorException(-103);
        const int result = dongle->Tollan_getIndication(handle, length, data);
        throwIfAborted();
        if (result < 0)
            throw ErrorException(-108);
        // A result of 0 is a read that timed out and 1 is a one-byte indication; both are skipped,
        // and reading goes on until the deadline.
        if (result <= 1)
            continue;
        try {
            // addPacket returns true once the reply is complete. Malformed packets map to -110 and
            // out-of-range ones to -111.
            if (reply.addPacket(std::vector<uint8_t>(data, data + length)))
                return reply.getData();
        } catch (const std::invalid_argument&) {
            throw ErrorException(-110);
        } catch (const std::out_of_range&) {
            throw ErrorException(-111);
        }
    }
}

void SCTokenTollan::ping() {
    if (!isConnected())
        throw ErrorException(-101);
}

void SCTokenTollan::abort() {
    // A second abort running at the same time fails with -100 instead of waiting.
    std::unique_lock<std::mutex> lock(abortMutex, std::try_to_lock);
    if (!lock.owns_lock())
        throw ErrorException(-100);
    // The flag is raised first, so a running exchange stops pausing and writing frames before the
    // slower dongle calls below.
    aborted.raise();
    try {
        ping();
    } catch (const ErrorException& e) {
        // Only a lost link is tolerated here; the stop byte is still attempted.
        if (e.code != -101)
            throw;
    }
    Uuid uuid = abortServiceUuid;
    GATT_SERVICE_T service;
    // The stop byte goes through Tollan_WriteHandle, whose stop flag is never raised, so the
    // raised abort flag cannot block it. The write's result is not checked, and only the first
    // matching characteristic is used.
    if (dongle->Tollan_DiscoverPrimaryService(static_cast<unsigned char>(uuid.size()), uuid.data(), &service) == 0) {
        for (std::size_t i = 0; i < service.characteristicCount; ++i) {
            const GATT_CHARACTERISTIC_T& characteristic = service.characteristics[i];
            if (!sameUuid(characteristic.uuid, characteristic.uuidLength, abortCharacteristicUuid))
                continue;
            {
                std::lock_guard<std::mutex> handlesLock(handlesMutex);
                sharedHandles.abort = characteristic.valueHandle;
            }
            unsigned char stop[] = {'Z'};
            dongle->Tollan_WriteHandle(characteristic.valueHandle, 1, stop);
            return;
        }
    }
    // -112 when the abort service is not found or has no abort characteristic.
    throw ErrorException(-112);
}
