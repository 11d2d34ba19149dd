/*
 * Watches the reader list on a background thread. startMonitorAsync starts monitorLoop at most
 * once, and the loop lists readers every PollInterval. readerChanges compares each listing with
 * the one before by reader name, and every resulting event goes to the callback on the monitor
 * thread.
 */
#include "ReaderMonitor.h"

#include "SCReaderContext.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(100);

// Returns the first reader with that name, so a duplicate name matches only its first entry.
const SCReader* findByName(const std::vector<SCReader>& readers, const std::string& name) {
    const auto found = std::find_if(readers.begin(), readers.end(),
                                    [&](const SCReader& reader) { return reader.readerName == name; });
    return found == readers.end() ? nullptr : &*found;
}

}  // namespace

std::vector<ReaderEvent> readerChanges(const std::vector<SCReader>& previous, const std::vector<SCReader>& current) {
    std::vector<ReaderEvent> events;
    for (const SCReader& reader : current) {
        const SCReader* before = findByName(previous, reader.readerName);
        // A reader in both listings yields at most one event, and none when its card state is
        // unchanged.
        if (before == nullptr)
            events.emplace_back("onReaderConnected", reader);
        else if (!before->isCardInserted && reader.isCardInserted)
            events.emplace_back("onCardInserted", reader);
        else if (before->isCardInserted && !reader.isCardInserted)
            events.emplace_back("onCardRemoved", reader);
    }
    for (const SCReader& reader : previous)
        if (findByName(current, reader.readerName) == nullptr)
            events.emplace_back("onReaderDisconnected", reader);
    return events;
}

void SCReaderContext::startMonitorAsync(ReaderEventCallback callback) {
    std::lock_guard<std::mutex> guard(monitorMutex);
    // A call while the monitor runs is ignored, and its callback is dropped.
    if (monitorRunning)
        return;
    monitorRunning = true;
    monitorThread = std::make_unique<std::thread>(&SCReaderContext::monitorLoop, this, std::move(callback));
}

void SCReaderContext::monitorLoop(ReaderEventCallback callback) {
    int32_t status = 0;
    // The first listing only sets the baseline, so readers present at start raise no connect
    // events.
    std::vector<SCReader> previous = getReaderList(false, status);
    ++listings;
    while (monitorRunning) {
        {
            std::unique_lock<std::mutex> guard(wakeMutex);
            // The wait ends early when monitorRunning is cleared and wake is notified; otherwise
            // it ends after PollInterval.
            wake.wait_for(guard, PollInterval, [this] { return !monitorRunning; });
        }
        if (!monitorRunning)
            break;
        std::vector<SCReader> current = getReaderList(false, status);
        for (const ReaderEvent& event : readerChanges(previous, current))
            callback(event.first, event.second);
        previous = std::move(current);
        ++listings;
    }
}
