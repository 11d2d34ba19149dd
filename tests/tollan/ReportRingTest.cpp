/*
 * Checks that the report ring hands back reports in the order they were put and that overfilling
 * keeps the newest ones. Each report carries its number little-endian in bytes 1 and 2, so order
 * can be read back.
 */
#include "tokens/tollan/ReportRing.h"

#include <gtest/gtest.h>

namespace {

ReportRing::Report numberedReport(int n) {
    ReportRing::Report report{};
    report[0] = '3';
    report[1] = static_cast<std::uint8_t>(n);
    report[2] = static_cast<std::uint8_t>(n >> 8);
    return report;
}

int numberOf(const ReportRing::Report& report) { return report[1] | report[2] << 8; }

}  // namespace

TEST(ReportRing, KeepsOneHundredReportsInOrder) {
    ReportRing ring;
    for (int n = 0; n < 100; ++n)
        ring.put(numberedReport(n));
    ReportRing::Report report;
    for (int n = 0; n < 100; ++n) {
        ASSERT_TRUE(ring.take(report));
        EXPECT_EQ(numberOf(report), n);
    }
    EXPECT_FALSE(ring.take(report));
}

TEST(ReportRing, FullRingDropsTheOldestInsteadOfEmptyingItself) {
    ReportRing ring;
    // After 250 puts only numbers 150 to 249 remain: the oldest 150 were dropped and the newest
    // 100 kept.
    for (int n = 0; n < 250; ++n)
        ring.put(numberedReport(n));
    ReportRing::Report report;
    for (int n = 150; n < 250; ++n) {
        ASSERT_TRUE(ring.take(report)) << n;
        EXPECT_EQ(numberOf(report), n);
    }
    EXPECT_TRUE(ring.empty());
}
