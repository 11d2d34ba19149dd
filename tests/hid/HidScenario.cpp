/*
 * Gives tests a scenario file for the simulated hidapi and ways to read back what the simulator
 * recorded. HidScenario writes the JSON to a fresh file under /tmp, hands it to
 * hidsim::loadScenario when load is set, and deletes the file when destroyed, so it must outlive
 * every use of that scenario. writtenReports and sentReports filter hidsim::transcript by device
 * path and direction marker, and waitForWrittenReports polls the first of them. hex and unhex turn
 * report bytes into uppercase hex text and back.
 */
#include "HidScenario.h"

#include "ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace hidtest {

namespace {

// Keeps only the transcript lines that begin with "<path> <direction> " and returns the word after
// that prefix, up to the next space or the line's end. Example: the prefix "dev > " and the line
// "dev > 0A0B more" give "0A0B".
std::vector<std::string> reports(const std::string& devicePath, const std::string& direction) {
    const std::string prefix = devicePath + " " + direction + " ";
    std::vector<std::string> found;
    for (const std::string& line : hidsim::transcript())
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    return found;
}

}  // namespace

HidScenario::HidScenario(const std::string& json, bool load) {
    // mkstemp replaces the trailing XXXXXX in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/kv-hid-scenario-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("cannot make a scenario file");
    // Only the unique name is wanted; the descriptor is closed and the file is reopened by name
    // just below.
    close(fd);
    file = name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before loadScenario reads it.
    std::ofstream(file) << json;
    if (load)
        hidsim::loadScenario(file);
}

// A failure to remove is ignored.
HidScenario::~HidScenario() { std::remove(file.c_str()); }

std::vector<std::string> writtenReports(const std::string& devicePath) { return reports(devicePath, ">"); }

std::vector<std::string> sentReports(const std::string& devicePath) { return reports(devicePath, "<"); }

bool waitForWrittenReports(const std::string& devicePath, std::size_t count, std::chrono::milliseconds timeout) {
    // Each poll re-reads and re-filters the whole transcript.
    return testing_support::waitUntil([&] { return writtenReports(devicePath).size() >= count; }, timeout);
}

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        // The high nibble comes first, so the byte 0x4B becomes "4B".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::vector<unsigned char> unhex(const std::string& text) {
    std::vector<unsigned char> bytes;
    // Reads two characters at a time and ignores an odd last one, so "ABC" gives {0xAB}; std::stoi
    // throws when a pair does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace hidtest
