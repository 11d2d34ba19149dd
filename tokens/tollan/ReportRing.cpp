/*
 * Puts at the write index and takes at the read index; equal indices mean empty.
 */
#include "tokens/tollan/ReportRing.h"

void ReportRing::put(const Report& report) {
    ring[writeIndex] = report;
    writeIndex = next(writeIndex);
    // Pushing the read index ahead keeps a full ring from looking empty.
    if (writeIndex == readIndex)
        readIndex = next(readIndex);
}

bool ReportRing::take(Report& report) {
    if (empty())
        return false;
    report = ring[readIndex];
    readIndex = next(readIndex);
    return true;
}
