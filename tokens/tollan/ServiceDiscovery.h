#pragma once

#include <cstdint>

#include "tokens/tollan/GattService.h"
#include "tokens/tollan/ReportRing.h"

// The reports a discovery writes and reads; over the dongle's HID handle in use, over
// recorded bytes in the fuzzer.
class DongleReportChannel {
public:
    virtual ~DongleReportChannel() = default;
    // The count written, or negative on failure.
    virtual int write(const ReportRing::Report& report) = 0;
    // The count read into report, 0 on a time-out, negative on failure.
    virtual int read(ReportRing::Report& report, int timeoutMs) = 0;
};

// Discovers the primary service of the UUID with its characteristics and their descriptors
// ('A', 'C' and 'D' commands). 0 on success, -1 on any failure; out is then partly filled.
int discoverPrimaryService(DongleReportChannel& channel, std::uint8_t uuidLength, const std::uint8_t* uuid,
                           GATT_SERVICE_T& out);
