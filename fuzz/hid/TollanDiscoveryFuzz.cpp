// Dongle service discovery on a stream of arbitrary 64-byte input reports.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tokens/tollan/ServiceDiscovery.h"

namespace {

// Replays the input as the dongle's side of the link. Writes are swallowed and reported as fully
// sent, and reads hand out the input in order.
class RecordedReports : public DongleReportChannel {
public:
    RecordedReports(const uint8_t* data, size_t size) : data(data), size(size) {}
    int write(const ReportRing::Report& report) override { return static_cast<int>(report.size()); }
    int read(ReportRing::Report& report, int) override {
        if (offset >= size)
            return 0;
        // Reads return at most 64 bytes each. For example, 150 bytes of input give reads of 64, 64
        // and 22, and then 0 once the input is used up.
        const size_t count = std::min<size_t>(64, size - offset);
        std::memcpy(report.data(), data + offset, count);
        offset += count;
        return static_cast<int>(count);
    }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte is not part of any report; reduced modulo 20, it becomes
    // discoverPrimaryService's second argument, in the range 0..19.
    RecordedReports reports(data + 1, size - 1);
    uint8_t uuid[32] = {};
    GATT_SERVICE_T service;
    discoverPrimaryService(reports, static_cast<uint8_t>(data[0] % 20), uuid, service);
    return 0;
}
