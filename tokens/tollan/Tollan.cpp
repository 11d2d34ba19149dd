/*
 * Drives a Tollan HID dongle with 65-byte reports. A command puts its code at byte 1 and is
 * answered by an echo report whose byte 0 repeats that code. Every public call holds one
 * process-wide mutex. Before each command, waiting reports are taken, with indications and
 * notifications queued in rings and other kinds dropped. Echoes owed by earlier timed-out commands
 * are then settled by a barrier command. Indication and notification reads come from the rings
 * first and from the device after that. Service discovery reads and writes the same handle through
 * Channel once the same settling is done.
 */
#include "tokens/tollan/Tollan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "UsbIds.h"
#include "tokens/tollan/ServiceDiscovery.h"

namespace {

constexpr std::uint8_t kindIndication = '3';
constexpr std::uint8_t kindNotification = '4';
// How long an indication or notification read waits when its ring is empty.
constexpr int indicationReadTimeoutMs = 500;
// Retries for busy replies, 40 ms apart, and for handle reads, 50 ms apart.
constexpr int commandTries = 20;
constexpr std::chrono::milliseconds readRetryPause{50};
constexpr std::chrono::milliseconds busyRetryPause{40};
// The most value bytes a handle read or write carries.
constexpr int maxHandleData = 20;
// A report's bytes after its 4-byte header: 65 - 4 = 61.
constexpr std::size_t maxQueuedData = 61;

// One mutex for every dongle, so commands to different dongles also run one at a time.
std::mutex globalMutex;

// Harmless commands that settle owed echoes, in the order they are tried.
constexpr std::uint8_t barrierCommands[] = {0x20, 0x0C, 0x11};

using Clock = std::chrono::steady_clock;

// An echo that a dongle owes: the command byte that gave noEcho, and when it is taken as lost.
struct OwedEcho {
    std::uint8_t command;
    Clock::time_point lostAt;
};

// The echoes each dongle owes, by device path, under the global mutex. They outlive the handle
// that gave noEcho. Never destroyed: a handle may be used while static objects are destroyed
// at exit.
std::map<std::string, std::vector<OwedEcho>>& owedByPath() {
    static auto* owed = new std::map<std::string, std::vector<OwedEcho>>;
    return *owed;
}

// The echoes the dongle still owes: those taken as lost by now are forgotten.
std::vector<OwedEcho>& owedEchoes(const std::string& path) {
    // Looking up an unknown path creates an empty entry; settleOwedEchoes erases it again.
    std::vector<OwedEcho>& owed = owedByPath()[path];
    const auto now = Clock::now();
    owed.erase(std::remove_if(owed.begin(), owed.end(), [now](const OwedEcho& echo) { return echo.lostAt <= now; }),
               owed.end());
    return owed;
}

// The status word sits at byte 2 for most replies, and at byte 3 for the UUID and pairing-code
// replies.
bool succeeded(const ReportRing::Report& reply, std::size_t at = 2) {
    return reply[at] == 0x90 && reply[at + 1] == 0x00;
}

bool busy(const ReportRing::Report& reply) { return reply[2] == 'i' && reply[3] == 0x04; }

void putBigEndian16(std::uint8_t* bytes, int value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

// The dongle's HID handle as the discovery's report channel.
class Tollan::Channel : public DongleReportChannel {
public:
    explicit Channel(Tollan& dongle) : dongle(dongle) {}
    int write(const ReportRing::Report& report) override {
        return hid_write(dongle.device, report.data(), report.size());
    }
    int read(ReportRing::Report& report, int timeoutMs) override {
        // The discovery's time-out is turned into a deadline for readReport.
        return dongle.readReport(report, Clock::now() + std::chrono::milliseconds(timeoutMs));
    }

private:
    Tollan& dongle;
};

Tollan::Tollan(hid_device* device, std::string path, std::chrono::milliseconds echoTimeout)
    : device(device), path(std::move(path)), echoTimeout(echoTimeout) {}

// The Tollan owns the HID handle and closes it here.
Tollan::~Tollan() { hid_close(device); }

// Waiting reports are taken and owed echoes settled first, so the echo read afterwards belongs to
// this command. The stop flag is checked last, under the caller's global lock, right before the
// write.
int Tollan::exchange(Report& report, const std::atomic<bool>* stop) {
    const int waiting = takeWaitingReports(Clock::now() + echoTimeout);
    if (waiting < 0)
        return waiting;
    const int settled = settleOwedEchoes();
    if (settled < 0)
        return settled;
    if (stop && *stop)
        return stopped;
    return writeAndAwaitEcho(report);
}

// The report is overwritten by what is read. Other reports read meanwhile are queued or dropped.
// At the deadline the command is recorded as owing an echo, and noEcho is returned.
int Tollan::writeAndAwaitEcho(Report& report) {
    const std::uint8_t command = report[1];
    const int written = hid_write(device, report.data(), report.size());
    if (written < 0)
        return written;
    const auto deadline = Clock::now() + echoTimeout;
    for (;;) {
        const int count = readReport(report, deadline);
        if (count < 0)
            return count;
        if (count == 0) {
            // An empty read before the deadline just reads again with the time that is left.
            if (Clock::now() < deadline)
                continue;
            // Recorded by path, so a later handle to the same dongle settles it too.
            owedEchoes(path).push_back(OwedEcho{command, Clock::now() + lateEchoWait()});
            return noEcho;
        }
        if (report[0] == command)
            return count;
        queue(report);
    }
}

// Once the barrier's echo has come, every echo owed before it has come (and was dropped) or never
// will, on every handle: each report reaches all handles open to the dongle at once, and the
// others drop their copies with what waits before their next command.
int Tollan::settleOwedEchoes() {
    // Expired owed echoes are dropped first; with none left the path's entry is erased and nothing
    // is sent. For example, when 0x20 is owed the barrier is 0x0C, whose echo cannot be confused
    // with a late 0x20 echo. When all three barrier commands are owed, noEcho is returned without
    // a write.
    const std::vector<OwedEcho>& owed = owedEchoes(path);
    if (owed.empty()) {
        owedByPath().erase(path);
        return 0;
    }
    const auto isOwed = [&owed](std::uint8_t command) {
        return std::any_of(owed.begin(), owed.end(), [command](const OwedEcho& echo) { return echo.command == command; });
    };
    const std::uint8_t* barrier = std::find_if_not(std::begin(barrierCommands), std::end(barrierCommands), isOwed);
    if (barrier == std::end(barrierCommands))
        return noEcho;
    Report report{};
    report[1] = *barrier;
    const int result = writeAndAwaitEcho(report);
    if (result < 0)
        return result;
    owedByPath().erase(path);
    return 0;
}

// Reads without waiting until nothing is left, queuing each report. Returns 0 once empty, a
// negative count on a read error, and noEcho when reports keep arriving past the deadline.
int Tollan::takeWaitingReports(Clock::time_point deadline) {
    Report report;
    for (;;) {
        const int count = readReport(report, Clock::now());
        if (count <= 0)
            return count;
        queue(report);
        if (Clock::now() >= deadline)
            return noEcho;
    }
}

int Tollan::readReport(Report& report, Clock::time_point deadline) {
    // Rounding up turns 0.3 ms left into 1 ms instead of 0; a passed deadline gives 0, a read that
    // does not wait. Zero-filling leaves unread bytes at 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    report.fill(0);
    return hid_read_timeout(device, report.data(), report.size(),
                            static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

// Reports of any other kind are dropped.
void Tollan::queue(const Report& report) {
    if (report[0] == kindIndication)
        indications.put(report);
    else if (report[0] == kindNotification)
        notifications.put(report);
}

int Tollan::simpleCommand(std::uint8_t command, Report& reply) {
    reply.fill(0);
    reply[1] = command;
    return exchange(reply);
}

// The request is restored before each try because exchange overwrites it with the echo. Returns 1
// on success, 0 on a reply that is neither success nor busy or after 20 busy replies, and
// exchange's result when it is negative.
int Tollan::retriedCommand(Report& report, const std::atomic<bool>* stop) {
    const Report request = report;
    for (int attempt = 0; attempt < commandTries; ++attempt) {
        report = request;
        const int result = exchange(report, stop);
        if (result < 0)
            return result;
        if (succeeded(report))
            return 1;
        if (!busy(report))
            return 0;
        std::this_thread::sleep_for(busyRetryPause);
    }
    return 0;
}

int Tollan::Tollan_AddNewBond(unsigned char* status, unsigned int& passkey) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x0B, reply);
    if (result < 0)
        return result;
    status[0] = reply[2];
    status[1] = reply[3];
    // The passkey is big-endian in bytes 4 to 7, read only when the second status byte is 0x08.
    if (status[1] == 0x08)
        passkey = static_cast<unsigned int>(reply[4]) << 24 | static_cast<unsigned int>(reply[5]) << 16 |
                  static_cast<unsigned int>(reply[6]) << 8 | reply[7];
    return status[0] == 0x90 ? 144 : 0;
}

int Tollan::Tollan_GetFirmwareVersion(unsigned char* version) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x0C, reply);
    if (result < 0)
        return result;
    if (!succeeded(reply))
        return -1;
    std::memcpy(version, &reply[4], 3);
    return 144;
}

int Tollan::Tollan_UpdateRequest() { return 0; }

int Tollan::Tollan_EraseBondings() {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x0E, reply);
    if (result < 0)
        return result;
    return succeeded(reply) ? 144 : -1;
}

int Tollan::Tollan_UnlockManager() {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x10, reply);
    if (result < 0)
        return result;
    return succeeded(reply) ? 144 : -1;
}

int Tollan::Tollan_GetRssi(int& rssi) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x11, reply);
    if (result < 0)
        return result;
    if (!succeeded(reply))
        return -1;
    rssi = reply[4];
    return 144;
}

int Tollan::Tollan_DisconnectBLE() {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x14, reply);
    if (result < 0)
        return result;
    // Success here is 64, not 144.
    return succeeded(reply) ? 64 : 0;
}

int Tollan::Tollan_LatestNotification(unsigned int& handle, unsigned char* data) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x15, reply);
    if (result < 0)
        return result;
    if (!succeeded(reply))
        return -1;
    // The handle is big-endian in bytes 4 and 5; data must hold 20 bytes.
    handle = static_cast<unsigned int>(reply[4]) << 8 | reply[5];
    std::memcpy(data, &reply[6], maxHandleData);
    return 144;
}

int Tollan::Tollan_SetGenUUID(unsigned char* uuid) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report report{};
    report[1] = 0x16;
    std::memcpy(&report[2], uuid, 16);
    const int result = exchange(report);
    if (result < 0)
        return result;
    return succeeded(report, 3) ? 64 : -1;
}

// Any reply that is not success is retried, up to 20 times 50 ms apart. When the last reply's byte
// 2 is not 0x90 the result is 0. Otherwise the length is byte 1 minus 2, kept between 0 and 20:
// byte 1 = 10 gives 8. All 20 data bytes are always copied.
int Tollan::Tollan_ReadHandle(int handle, int* length, unsigned char* data) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report report{};
    for (int attempt = 0; attempt < commandTries; ++attempt) {
        report.fill(0);
        report[1] = 0x17;
        report[2] = 4;
        putBigEndian16(&report[3], handle);
        const int result = exchange(report);
        if (result < 0)
            return result;
        if (succeeded(report))
            break;
        std::this_thread::sleep_for(readRetryPause);
    }
    if (report[2] != 0x90)
        return 0;
    *length = std::clamp(static_cast<int>(report[1]) - 2, 0, maxHandleData);
    std::memcpy(data, &report[4], maxHandleData);
    return *length;
}

int Tollan::Tollan_WriteHandle(int handle, int length, unsigned char* data) {
    // A flag that is never raised, so this write is never stopped.
    const std::atomic<bool> never{false};
    return writeHandleUnlessStopped(never, handle, length, data);
}

int Tollan::writeHandleUnlessStopped(const std::atomic<bool>& stop, int handle, int length, unsigned char* data) {
    // Lengths outside 0 to 20 return 0 before the lock is taken.
    if (length < 0 || length > maxHandleData)
        return 0;
    std::lock_guard<std::mutex> lock(globalMutex);
    Report report{};
    report[1] = 0x18;
    // The length byte counts the 2 big-endian handle bytes at 3 and 4 plus the data from byte 5.
    report[2] = static_cast<std::uint8_t>(length + 2);
    putBigEndian16(&report[3], handle);
    std::memcpy(&report[5], data, static_cast<std::size_t>(length));
    return retriedCommand(report, &stop);
}

int Tollan::Tollan_SendPairingCode(unsigned char* code) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report report{};
    report[1] = 0x19;
    std::memcpy(&report[3], code, 6);
    const int result = exchange(report);
    if (result < 0)
        return result;
    return succeeded(report, 3) ? 144 : -1;
}

int Tollan::Tollan_GetState(unsigned char* state) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report reply;
    const int result = simpleCommand(0x20, reply);
    if (result < 0)
        return result;
    if (!succeeded(reply))
        return -1;
    state[0] = reply[4];
    state[1] = reply[5];
    state[2] = reply[6];
    return 144;
}

int Tollan::Tollan_ConnectToDevice(unsigned char mode) {
    std::lock_guard<std::mutex> lock(globalMutex);
    Report report{};
    report[1] = 0x21;
    report[2] = 1;
    report[3] = mode;
    return retriedCommand(report);
}

int Tollan::Tollan_DiscoverPrimaryService(unsigned char uuidLength, unsigned char* uuid, GATT_SERVICE_T* out) {
    std::lock_guard<std::mutex> lock(globalMutex);
    // Discovery reads the handle directly, so waiting reports are first queued and owed echoes
    // settled; any nonzero result there fails with -1.
    if (takeWaitingReports(Clock::now() + echoTimeout) != 0 || settleOwedEchoes() != 0)
        return -1;
    Channel channel(*this);
    return discoverPrimaryService(channel, uuidLength, uuid, *out);
}

// Every HID device with the Tollan vendor and product ids; the caller frees the list with
// hid_free_enumeration.
hid_device_info* Tollan::Tollan_devices() { return hid_enumerate(usbVendorId, tollanProductId); }

int Tollan::Tollan_getIndication(unsigned short& handle, unsigned int& length, unsigned char* data) {
    std::lock_guard<std::mutex> lock(globalMutex);
    // Indications and notifications share one routine with their rings and kinds swapped.
    return readQueued(indications, notifications, kindIndication, kindNotification, handle, length, data);
}

int Tollan::Tollan_getNotification(unsigned short& handle, unsigned int& length, unsigned char* data) {
    std::lock_guard<std::mutex> lock(globalMutex);
    return readQueued(notifications, indications, kindNotification, kindIndication, handle, length, data);
}

// The oldest queued report of the kind, else the first one read within 500 ms. A report of the
// other kind is queued in its ring and any other kind skipped; reading goes on.
int Tollan::readQueued(ReportRing& ring, ReportRing& other, std::uint8_t kind, std::uint8_t otherKind,
                       unsigned short& handle, unsigned int& length, unsigned char* data) {
    Report report{};
    if (!ring.take(report)) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(indicationReadTimeoutMs);
        for (;;) {
            const int count = readReport(report, deadline);
            // 0 on a 500 ms time-out, negative on a read error.
            if (count <= 0)
                return count;
            if (report[0] == kind)
                break;
            if (report[0] == otherKind)
                other.put(report);
        }
    }
    // The handle is big-endian in bytes 2 and 3. The length comes from byte 1, capped at 61, so
    // data must hold 61 bytes.
    handle = static_cast<unsigned short>(report[2] << 8 | report[3]);
    length = std::min<std::size_t>(report[1], maxQueuedData);
    std::memcpy(data, &report[4], length);
    return static_cast<int>(length);
}
