/*
 * Runs discoverPrimaryService against a scripted dongle and checks both the filled GATT_SERVICE_T
 * and the commands written. On each write, ScriptedDongle queues the answers of a Gatt and hands
 * them out one per read, returning 0 once the queue is empty. Gatt sends its stray reports before
 * every answer, then an echo of the command, the results and an end report. The fault table swaps
 * one set of results for a malformed one and expects -1; other tests cover an early end of a
 * descriptor list, silence and an oversized UUID length.
 */
#include "tokens/tollan/ServiceDiscovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a 64-byte report from the listed bytes, zero-filled after them.
Bytes report(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    out.resize(64, 0);
    return out;
}

// The UUID searched for; the first command carries its length 16 and its first byte 0x1B.
const std::uint8_t serviceUuid[16] = {0x1B, 0xC5, 0xD5, 0xA5, 0x02, 0x00, 0x54, 0xBC,
                                      0xE4, 0x11, 0xB0, 0x48, 0x01, 0x60, 0x39, 0x8B};

// A characteristic entry of an 'S' report: handle, properties, value handle, 16-byte UUID.
void appendCharacteristic(Bytes& s, int handle, int valueHandle, std::uint8_t uuidTag) {
    // One 21-byte entry: handle low and high, properties 0x28, value handle low and high, then
    // uuidTag, uuidTag+1 and so on. For example, (0x13, 0x14, 0xB0) gives 13 00 28 14 00 B0 B1 …
    // BF.
    for (int b : {handle & 0xFF, handle >> 8, 0x28, valueHandle & 0xFF, valueHandle >> 8})
        s.push_back(static_cast<std::uint8_t>(b));
    for (int i = 0; i < 16; ++i)
        s.push_back(static_cast<std::uint8_t>(uuidTag + i));
}

// The dongle's side of a discovery: the reports answering each written command.
struct ScriptedDongle : DongleReportChannel {
    // Called once per written report; the reports it returns are queued in order.
    std::function<std::vector<Bytes>(const ReportRing::Report&)> answer;
    std::deque<Bytes> pending;
    std::vector<ReportRing::Report> written;

    int write(const ReportRing::Report& r) override {
        written.push_back(r);
        for (const Bytes& b : answer(r))
            pending.push_back(b);
        return 65;
    }
    // The wait argument is ignored: an empty queue returns 0 at once, which is how silence reaches
    // the discovery.
    int read(ReportRing::Report& r, int) override {
        if (pending.empty())
            return 0;
        // Copies the whole queued report into r, so r must hold at least 64 bytes.
        std::memcpy(r.data(), pending.front().data(), pending.front().size());
        const int count = static_cast<int>(pending.front().size());
        pending.pop_front();
        return count;
    }
};

// A service 0x10-0x20 with two characteristics (0x11/0x12 and 0x13/0x14); the second has the
// descriptor 0x2902 at 0x15. Each member replaces one part of the dongle's answers.
struct Gatt {
    // Status 0x90 at byte 2, zero at byte 3 and count 1 at byte 4, then start handle 0x10 and end
    // handle 0x20 little-endian; the fault cases change these bytes.
    std::vector<Bytes> serviceResults{report({'R', 7, 0x90, 0, 1, 0x10, 0, 0x20, 0})};
    // The header holds count 2 at byte 4 and entry length 21 at byte 5. resize(6) cuts off the
    // padding so the two entries start at byte 6, and the report is then padded back to 64 bytes.
    std::vector<Bytes> characteristicResults{[] {
        Bytes s = report({'S', 0, 0x90, 0, 2, 21});
        s.resize(6);
        appendCharacteristic(s, 0x11, 0x12, 0xA0);
        appendCharacteristic(s, 0x13, 0x14, 0xB0);
        s.resize(64, 0);
        return s;
    }()};
    // Count 1 and format 1, then handle 0x15 and the UUID bytes 02 29, which the test reads back
    // as a 2-byte UUID.
    std::vector<Bytes> descriptorResults{report({'Q', 6, 0x90, 0, 1, 1, 0x15, 0, 0x02, 0x29})};
    // Sent before every answer; the discovery has to read past them.
    std::vector<Bytes> strays{report({'3', 2, 0, 0x14, 1, 1}), report({'4', 1})};

    // r[1] is the command letter, because written reports begin with a 0 byte. The answer order is
    // strays, an 'X' report for any command but 'A', the echo with 0x90, the results, then an end
    // report of the result kind with 0x1A at byte 3.
    std::vector<Bytes> answer(const ReportRing::Report& r) const {
        std::vector<Bytes> out = strays;
        if (r[1] != 'A')
            out.push_back(report({'X', 2, 0x90, 0}));
        const auto accepted = report({r[1], 2, 0x90, 0});
        const auto end = [&](int kind) { return report({kind, 2, 0x90, 0x1A}); };
        out.push_back(accepted);
        const std::vector<Bytes>* results;
        int kind;
        // 'D' and any other letter fall to the descriptor results.
        switch (r[1]) {
        case 'A': results = &serviceResults, kind = 'R'; break;
        case 'C': results = &characteristicResults, kind = 'S'; break;
        default: results = &descriptorResults, kind = 'Q';
        }
        // Descriptors only for the range after the second characteristic.
        if (r[1] == 'D' && r[2] != 0x15)
            results = nullptr;
        if (results)
            out.insert(out.end(), results->begin(), results->end());
        out.push_back(end(kind));
        return out;
    }
};

// gatt is captured by reference, which holds because discovery finishes inside this call.
int discover(const Gatt& gatt, GATT_SERVICE_T& out, ScriptedDongle& dongle, std::uint8_t uuidLength = 16) {
    dongle.answer = [&gatt](const ReportRing::Report& r) { return gatt.answer(r); };
    return discoverPrimaryService(dongle, uuidLength, serviceUuid, out);
}

}  // namespace

TEST(ServiceDiscovery, FillsServiceCharacteristicsAndDescriptorsPastStrayReports) {
    ScriptedDongle dongle;
    GATT_SERVICE_T out;
    ASSERT_EQ(discover(Gatt{}, out, dongle), 0);
    EXPECT_EQ(out.uuidLength, 16);
    EXPECT_EQ(std::memcmp(out.uuid, serviceUuid, 16), 0);
    EXPECT_EQ(out.startHandle, 0x10);
    EXPECT_EQ(out.endHandle, 0x20);
    ASSERT_EQ(out.characteristicCount, 2);
    EXPECT_EQ(out.characteristics[1].handle, 0x13);
    EXPECT_EQ(out.characteristics[1].valueHandle, 0x14);
    EXPECT_EQ(out.characteristics[1].uuidLength, 16);
    EXPECT_EQ(out.characteristics[1].uuid[0], 0xB0);
    EXPECT_EQ(out.characteristics[0].descriptorCount, 0);
    ASSERT_EQ(out.characteristics[1].descriptorCount, 1);
    EXPECT_EQ(out.characteristics[1].descriptors[0].handle, 0x15);
    EXPECT_EQ(out.characteristics[1].descriptors[0].uuidLength, 2);
    EXPECT_EQ(out.characteristics[1].descriptors[0].uuid[0], 0x02);
    EXPECT_EQ(out.characteristics[1].descriptors[0].uuid[1], 0x29);

    // Four commands in all: the service search, the characteristic search over 0x10 to 0x20, and
    // one descriptor search per characteristic.
    ASSERT_EQ(dongle.written.size(), 4u);
    EXPECT_EQ(Bytes(dongle.written[0].begin(), dongle.written[0].begin() + 4), (Bytes{0, 'A', 16, 0x1B}));
    EXPECT_EQ(Bytes(dongle.written[1].begin(), dongle.written[1].begin() + 6), (Bytes{0, 'C', 0x10, 0, 0x20, 0}));
    // Each characteristic's range: after its value handle up to the next declaration, or the end.
    EXPECT_EQ(Bytes(dongle.written[2].begin(), dongle.written[2].begin() + 6), (Bytes{0, 'D', 0x13, 0, 0x12, 0}));
    // The last characteristic's range runs from 0x15 to the service end 0x20.
    EXPECT_EQ(Bytes(dongle.written[3].begin(), dongle.written[3].begin() + 6), (Bytes{0, 'D', 0x15, 0, 0x20, 0}));
}

struct DiscoveryFault {
    const char* name;
    std::function<void(Gatt&)> apply;
};

class ServiceDiscoveryFaults : public testing::TestWithParam<DiscoveryFault> {};

TEST_P(ServiceDiscoveryFaults, EndWithMinusOne) {
    Gatt gatt;
    GetParam().apply(gatt);
    ScriptedDongle dongle;
    GATT_SERVICE_T out;
    EXPECT_EQ(discover(gatt, out, dongle), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceDiscoveryFaults,
    testing::Values(
        DiscoveryFault{"ServiceFailureKind", [](Gatt& g) { g.serviceResults = {report({'P', 2, 0x6A, 0x80})}; }},
        DiscoveryFault{"ServiceStatusNot90", [](Gatt& g) { g.serviceResults = {report({'R', 2, 0x6A, 0})}; }},
        DiscoveryFault{"ServiceErrorMark", [](Gatt& g) { g.serviceResults = {report({'R', 2, 0x90, 0x05})}; }},
        DiscoveryFault{"SeventeenCharacteristics",
                       [](Gatt& g) {
                           // 17 'S' reports with one entry each, at handles 0x11, 0x13 and so on;
                           // this total is expected to fail.
                           g.characteristicResults.clear();
                           for (int i = 0; i < 17; ++i) {
                               Bytes s = report({'S', 0, 0x90, 0, 1, 21});
                               s.resize(6);
                               appendCharacteristic(s, 0x11 + 2 * i, 0x12 + 2 * i, 0xA0);
                               s.resize(64, 0);
                               g.characteristicResults.push_back(s);
                           }
                       }},
        DiscoveryFault{"EntryLengthBelowFive",
                       [](Gatt& g) { g.characteristicResults = {report({'S', 0, 0x90, 0, 1, 4, 0x11, 0, 0x28, 0x12})}; }},
        DiscoveryFault{"EntryLengthAboveTwentyOne",
                       [](Gatt& g) { g.characteristicResults = {report({'S', 0, 0x90, 0, 1, 22})}; }},
        DiscoveryFault{"EntriesPastTheReport",
                       [](Gatt& g) { g.characteristicResults = {report({'S', 0, 0x90, 0, 3, 21})}; }},
        DiscoveryFault{"NineDescriptors",
                       [](Gatt& g) {
                           // Nine 4-byte entries, with handles 0x15 to 0x1D and UUID 02 29, in one
                           // report with count 9 and format 1.
                           Bytes q = report({'Q', 0, 0x90, 0, 9, 1});
                           q.resize(6);
                           for (int i = 0; i < 9; ++i)
                               for (int b : {0x15 + i, 0, 0x02, 0x29})
                                   q.push_back(static_cast<std::uint8_t>(b));
                           q.resize(64, 0);
                           g.descriptorResults = {q};
                       }},
        DiscoveryFault{"DescriptorFormatThree",
                       [](Gatt& g) { g.descriptorResults = {report({'Q', 6, 0x90, 0, 1, 3, 0x15, 0, 2, 0x29})}; }},
        DiscoveryFault{"DescriptorsPastTheReport",
                       [](Gatt& g) { g.descriptorResults = {report({'Q', 0, 0x90, 0, 4, 2})}; }}),
    [](const testing::TestParamInfo<DiscoveryFault>& info) { return info.param.name; });

TEST(ServiceDiscovery, FailureKindEndsADescriptorListWithoutFailing) {
    Gatt gatt;
    // A 'P' report answering the service search fails, but answering a descriptor search it only
    // ends that list, leaving zero descriptors.
    gatt.descriptorResults = {report({'P', 2, 0x6A, 0x80})};
    ScriptedDongle dongle;
    GATT_SERVICE_T out;
    ASSERT_EQ(discover(gatt, out, dongle), 0);
    EXPECT_EQ(out.characteristics[1].descriptorCount, 0);
}

TEST(ServiceDiscovery, SilenceEndsWithMinusOne) {
    ScriptedDongle dongle;
    // Every command gets only an 'A' echo, with no results and no end report; the queue then runs
    // dry, read returns 0, and discovery gives -1.
    dongle.answer = [](const ReportRing::Report&) { return std::vector<Bytes>{report({'A', 2, 0x90, 0})}; };
    GATT_SERVICE_T out;
    EXPECT_EQ(discoverPrimaryService(dongle, 16, serviceUuid, out), -1);
}

TEST(ServiceDiscovery, UuidLongerThanTheRecordIsRefusedBeforeAnyWrite) {
    ScriptedDongle dongle;
    GATT_SERVICE_T out;
    // The buffer has 64 bytes, so a length of 17 can be passed; it is refused because it exceeds
    // the 16-byte record, and nothing is written.
    std::uint8_t longUuid[64] = {};
    dongle.answer = [](const ReportRing::Report&) { return std::vector<Bytes>{}; };
    EXPECT_EQ(discoverPrimaryService(dongle, 17, longUuid, out), -1);
    EXPECT_TRUE(dongle.written.empty());
}
