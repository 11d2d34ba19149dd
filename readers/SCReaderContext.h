#pragma once

#include "SCReaderConnection.h"
#include "SCReaderTypes.h"
#include "core/Context.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Called by the reader monitor with an event name and the reader it concerns.
using ReaderEventCallback = std::function<void(const std::string&, const SCReader&)>;

// The "screader" context of one connection: its PC/SC connection and its reader monitor.
class SCReaderContext : public Context {
public:
    explicit SCReaderContext(PcscApi& pcsc = systemPcsc());
    // Stops and joins the monitor, then ends open transactions, resets the card and releases PC/SC.
    ~SCReaderContext() override;

    std::vector<SCReader> getReaderList(bool withCardOnly, int32_t& status);
    int32_t beginTransaction();
    void endTransaction();
    SCReaderResult initializeReader(std::string readerName);
    SCReaderResult processCommand(std::string command);
    SCReaderResult genEMVCAPMode1(std::string challenge, std::string amount, std::string currency,
                                  std::string language);
    SCReaderResult genEMVCAPMode2(std::string language);
    SCReaderResult genEMVCAPMode2TDS(std::vector<std::string> dataFields, std::string language);
    SCReaderResult genEMVCAPMode3(std::string challenge, std::string language);
    SCReaderResult genEMVCAPModeFT(std::string hiddenData, std::string visibleData, std::string language);
    SCReaderResult secureTransferGetMethods();
    SCReaderResult secureTransferInit(std::string stxInit);
    SCReaderResult secureTransferSign(std::string stxStructure);
    // Starts the monitor once; later calls, and their callbacks, are ignored.
    void startMonitorAsync(ReaderEventCallback callback);
    // The listings the monitor has finished, its first included; a poll counts once its events
    // have been raised.
    uint64_t monitorListings() const { return listings.load(); }

private:
    void monitorLoop(ReaderEventCallback callback);

    std::mutex monitorMutex;
    SCReaderConnection connection;
    std::atomic<bool> monitorRunning{false};
    std::atomic<uint64_t> listings{0};
    std::unique_ptr<std::thread> monitorThread;
    std::mutex wakeMutex;
    std::condition_variable wake;
};
