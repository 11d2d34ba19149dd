#pragma once

#include <array>
#include <cstdint>

// A ring of 101 slots of one 65-byte report each. A report that finds it full drops the
// oldest unread one, so the ring keeps the newest 100.
class ReportRing {
public:
    static constexpr std::size_t reportSize = 65;
    static constexpr std::size_t slots = 101;
    using Report = std::array<std::uint8_t, reportSize>;

    void put(const Report& report);
    // Takes the oldest report; false when the ring is empty.
    bool take(Report& report);
    bool empty() const { return writeIndex == readIndex; }

private:
    static std::uint32_t next(std::uint32_t index) { return index + 1 == slots ? 0 : index + 1; }

    std::array<Report, slots> ring{};
    std::uint32_t writeIndex = 0;
    std::uint32_t readIndex = 0;
};
