/*
 * Forwards each public call to the SCReaderConnection method of the same name while holding the
 * connection's lock. This makes requests from different workers run one at a time against the
 * single card connection. By-value string arguments are moved into the connection's by-value
 * parameters, so each call avoids a second copy. The destructor shuts down the reader monitor
 * before it closes the connection.
 */
#include "SCReaderContext.h"

SCReaderContext::SCReaderContext(PcscApi& pcsc) : connection(pcsc) {}

SCReaderContext::~SCReaderContext() {
    {
        // The flag is cleared under wakeMutex before notify_all, so a monitor that tests the flag
        // under that mutex cannot miss the wake-up between its test and its wait.
        std::lock_guard<std::mutex> guard(wakeMutex);
        monitorRunning = false;
    }
    wake.notify_all();
    // The thread is joined before the connection is closed, so the monitor is no longer running
    // when close runs.
    if (monitorThread) {
        monitorThread->join();
        monitorThread.reset();
    }
    // close needs the lock like every other connection call, and it ends the open transactions,
    // resets the card and releases PC/SC.
    std::lock_guard<std::mutex> guard(connection.lock);
    connection.close();
}

// status is written by listReaders; the caller decides whether to use it.
std::vector<SCReader> SCReaderContext::getReaderList(bool withCardOnly, int32_t& status) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.listReaders(withCardOnly, status);
}

int32_t SCReaderContext::beginTransaction() {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.beginTransaction();
}

void SCReaderContext::endTransaction() {
    std::lock_guard<std::mutex> guard(connection.lock);
    connection.endTransaction();
}

// initializeReader takes a const reference, so readerName is passed on without a move.
SCReaderResult SCReaderContext::initializeReader(std::string readerName) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.initializeReader(readerName);
}

// Also forwarded by const reference, so the string is not moved.
SCReaderResult SCReaderContext::processCommand(std::string command) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.processCommand(command);
}

// Each string is moved because the connection method takes it by value.
SCReaderResult SCReaderContext::genEMVCAPMode1(std::string challenge, std::string amount, std::string currency,
                                               std::string language) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.genEMVCAPMode1(std::move(challenge), std::move(amount), std::move(currency),
                                     std::move(language));
}

SCReaderResult SCReaderContext::genEMVCAPMode2(std::string language) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.genEMVCAPMode2(std::move(language));
}

SCReaderResult SCReaderContext::genEMVCAPMode2TDS(std::vector<std::string> dataFields, std::string language) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.genEMVCAPMode2TDS(std::move(dataFields), std::move(language));
}

SCReaderResult SCReaderContext::genEMVCAPMode3(std::string challenge, std::string language) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.genEMVCAPMode3(std::move(challenge), std::move(language));
}

SCReaderResult SCReaderContext::genEMVCAPModeFT(std::string hiddenData, std::string visibleData,
                                                std::string language) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.genEMVCAPModeFT(std::move(hiddenData), std::move(visibleData), std::move(language));
}

SCReaderResult SCReaderContext::secureTransferGetMethods() {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.secureTransferGetMethods();
}

SCReaderResult SCReaderContext::secureTransferInit(std::string stxInit) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.secureTransferInit(std::move(stxInit));
}

SCReaderResult SCReaderContext::secureTransferSign(std::string stxStructure) {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.secureTransferSign(std::move(stxStructure));
}
