/*
 * Discovers one primary service through a report channel in three phases. An 'A' command finds the
 * service's handle range, a 'C' command lists the characteristics in that range, and a 'D' command
 * for each characteristic lists its descriptors. Each phase writes one command report and then
 * reads result reports until an end mark. Reads skip indications and notifications. Results are
 * written into the caller's GATT_SERVICE_T, which is zeroed first, and any malformed or failed
 * reply aborts the whole discovery with -1.
 */
#include "tokens/tollan/ServiceDiscovery.h"

#include <cstring>

namespace {

// Each read waits up to 2 seconds; a silent dongle fails the discovery after that.
constexpr int discoveryReadTimeoutMs = 2000;
constexpr std::uint8_t kindIndication = '3';
constexpr std::uint8_t kindNotification = '4';
constexpr std::uint8_t kindFailure = 'P';
// Status byte that marks the end of a phase's results.
constexpr std::uint8_t endMark = 0x1A;
// These match the array sizes of GATT_SERVICE_T and GATT_CHARACTERISTIC_T; more entries than these
// fail the discovery instead of overflowing.
constexpr std::size_t maxCharacteristics = 16;
constexpr std::size_t maxDescriptors = 8;
constexpr int reportLength = static_cast<int>(ReportRing::reportSize);

std::uint16_t littleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void putLittleEndian16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

class Discovery {
public:
    Discovery(DongleReportChannel& channel, GATT_SERVICE_T& out) : channel(channel), out(out) {}

    int run(std::uint8_t uuidLength, const std::uint8_t* uuid) {
        // Checked before the memset, so out is untouched when the UUID is too long.
        if (uuidLength > sizeof out.uuid)
            return -1;
        std::memset(&out, 0, sizeof out);
        if (!findService(uuidLength, uuid) || !findCharacteristics())
            return -1;
        for (std::size_t i = 0; i < out.characteristicCount; ++i)
            if (!findDescriptors(i))
                return -1;
        return 0;
    }

private:
    // Writes the command report; true when the whole report went out.
    bool command(std::uint8_t kind, const std::uint8_t* arguments, std::size_t length) {
        // Byte 0 stays zero, the kind is at byte 1 and the arguments start at byte 2; at most 17
        // argument bytes are ever passed.
        report.fill(0);
        report[1] = kind;
        std::memcpy(report.data() + 2, arguments, length);
        return channel.write(report) == reportLength;
    }

    // The next report that is no indication or notification; false on a time-out or failure.
    bool next() {
        for (;;) {
            report.fill(0);
            const int count = channel.read(report, discoveryReadTimeoutMs);
            if (count <= 0)
                return false;
            // The byte count read bounds the entry parsing in the phases below.
            reportEnd = static_cast<std::size_t>(count);
            if (report[0] != kindIndication && report[0] != kindNotification)
                return true;
        }
    }

    // The status 0x90 0x00 at bytes 2 and 3, with byte 1 equal to 2.
    bool accepted() const { return report[1] == 2 && report[2] == 0x90 && report[3] == 0x00; }

    // Reports of other kinds are skipped until one of the given kind arrives; that one must carry
    // the acceptance.
    bool awaitAcceptance(std::uint8_t kind) {
        do {
            if (!next())
                return false;
        } while (report[0] != kind);
        return accepted();
    }

    // The next result report of the kind: 1 for a result, 0 for the end mark, -1 for a failure.
    int nextResult(std::uint8_t kind) {
        do {
            if (!next() || report[0] == kindFailure)
                return -1;
        } while (report[0] != kind);
        if (report[2] != 0x90)
            return -1;
        if (report[3] == endMark)
            return 0;
        return report[3] == 0 ? 1 : -1;
    }

    // Unlike the other phases, the acceptance must be the very next report. Results with a zero at
    // byte 4 are skipped, and each other result overwrites the handle range, so the last one wins.
    // The end mark returns true even when no result came, with both handles then left at 0.
    bool findService(std::uint8_t uuidLength, const std::uint8_t* uuid) {
        std::uint8_t arguments[1 + 16] = {uuidLength};
        std::memcpy(arguments + 1, uuid, uuidLength);
        if (!command('A', arguments, 1u + uuidLength) || !next() || !accepted())
            return false;
        for (;;) {
            const int result = nextResult('R');
            if (result <= 0)
                return result == 0;
            if (report[4] == 0)
                continue;
            // Start and end handles are little-endian at bytes 5 to 8.
            out.startHandle = littleEndian16(&report[5]);
            out.endHandle = littleEndian16(&report[7]);
            out.uuidLength = uuidLength;
            std::memcpy(out.uuid, uuid, uuidLength);
        }
    }

    bool findCharacteristics() {
        std::uint8_t range[4];
        putLittleEndian16(range, out.startHandle);
        putLittleEndian16(range + 2, out.endHandle);
        if (!command('C', range, sizeof range) || !awaitAcceptance('C'))
            return false;
        for (;;) {
            const int result = nextResult('S');
            if (result <= 0)
                return result == 0;
            // Each entry is a declaration handle (2 bytes), properties (1), a value handle (2) and
            // a UUID (the rest). An entry length of 7 gives a 2-byte UUID and 21 a 16-byte one; 3
            // entries of 7 need 6 + 21 = 27 bytes read.
            const std::size_t count = report[4];
            const std::size_t entryLength = report[5];
            // Lengths above 21 would overflow the 16-byte UUID and lengths below 5 leave no room
            // for the handles.
            if (entryLength < 5 || entryLength > 21 || 6 + count * entryLength > reportEnd)
                return false;
            for (std::size_t e = 0; e < count; ++e) {
                if (out.characteristicCount == maxCharacteristics)
                    return false;
                const std::uint8_t* entry = &report[6 + e * entryLength];
                GATT_CHARACTERISTIC_T& characteristic = out.characteristics[out.characteristicCount++];
                characteristic.handle = littleEndian16(entry);
                characteristic.properties = entry[2];
                characteristic.valueHandle = littleEndian16(entry + 3);
                characteristic.uuidLength = static_cast<std::uint8_t>(entryLength - 5);
                std::memcpy(characteristic.uuid, entry + 5, entryLength - 5);
            }
        }
    }

    bool findDescriptors(std::size_t index) {
        GATT_CHARACTERISTIC_T& characteristic = out.characteristics[index];
        // The descriptors lie between the value handle and the next declaration, or the service
        // end for the last characteristic. For example, a value handle of 0x0012 with the next
        // declaration at 0x0015 gives the range 0x0013 to 0x0014.
        const std::uint16_t end = index + 1 < out.characteristicCount
                                      ? static_cast<std::uint16_t>(out.characteristics[index + 1].handle - 1)
                                      : out.endHandle;
        std::uint8_t range[4];
        putLittleEndian16(range, static_cast<std::uint16_t>(characteristic.valueHandle + 1));
        putLittleEndian16(range + 2, end);
        if (!command('D', range, sizeof range) || !awaitAcceptance('D'))
            return false;
        for (;;) {
            do {
                if (!next())
                    return false;
                // A failure report here ends the phase successfully, leaving the characteristic
                // with no descriptors.
                if (report[0] == kindFailure)
                    return true;
            } while (report[0] != 'Q');
            if (report[2] != 0x90)
                return false;
            if (report[3] == endMark)
                return true;
            if (report[3] != 0)
                return false;
            const std::size_t count = report[4];
            std::size_t uuidLength;
            // Format 1 means 16-bit UUIDs and format 2 means 128-bit ones, so each entry is a
            // 2-byte handle plus 2 or 16 bytes.
            if (report[5] == 1)
                uuidLength = 2;
            else if (report[5] == 2)
                uuidLength = 16;
            else
                return false;
            const std::size_t entryLength = 2 + uuidLength;
            if (6 + count * entryLength > reportEnd)
                return false;
            for (std::size_t e = 0; e < count; ++e) {
                if (characteristic.descriptorCount == maxDescriptors)
                    return false;
                const std::uint8_t* entry = &report[6 + e * entryLength];
                GATT_DESCRIPTOR_T& descriptor = characteristic.descriptors[characteristic.descriptorCount++];
                descriptor.handle = littleEndian16(entry);
                descriptor.uuidLength = static_cast<std::uint8_t>(uuidLength);
                std::memcpy(descriptor.uuid, entry + 2, uuidLength);
            }
        }
    }

    DongleReportChannel& channel;
    GATT_SERVICE_T& out;
    // One buffer for every command and reply; each read overwrites it, so a reply is parsed before
    // the next read.
    ReportRing::Report report{};
    std::size_t reportEnd = 0;
};

}  // namespace

int discoverPrimaryService(DongleReportChannel& channel, std::uint8_t uuidLength, const std::uint8_t* uuid,
                           GATT_SERVICE_T& out) {
    return Discovery(channel, out).run(uuidLength, uuid);
}
