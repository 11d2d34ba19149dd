/*
 * Declares the owner of one PC/SC resource-manager context and at most one card handle, plus a
 * guard that holds a card transaction for one scope. Callers establish the context, connect or
 * initialize a reader, then exchange APDUs through transmit, processCommand or the EMV-CAP and
 * secure-transfer commands. Every library call goes through the stored PcscApi reference, so a
 * test double can stand in for systemPcsc. The guard is what secureTransferSign relies on to keep
 * all its exchanges in one transaction.
 */
#pragma once

#include "PcscApi.h"
#include "SCReaderTypes.h"

#include <mutex>
#include <string>
#include <vector>

// A context's resource-manager context and its one card connection. Callers hold `lock` around every use.
class SCReaderConnection {
public:
    // The PcscApi is kept by reference, so it must outlive the connection.
    explicit SCReaderConnection(PcscApi& pcsc = systemPcsc());
    ~SCReaderConnection();

    // Copying is deleted because the object holds raw PC/SC handles and a std::mutex, which cannot
    // be copied.
    SCReaderConnection(const SCReaderConnection&) = delete;
    SCReaderConnection& operator=(const SCReaderConnection&) = delete;

    bool establishContext();
    void releaseContext();

    std::vector<SCReader> listReaders(bool withCardOnly, int32_t& status);
    static bool isFromOrvane(const std::string& name);

    LONG connect(const std::string& readerName);
    void disconnect();
    SCReaderResult initializeReader(const std::string& readerName);

    int32_t beginTransaction();
    void endTransaction();
    // Ends the transactions still open, then resets and closes the card connection.
    void close();

    std::string transmit(const std::string& commandHex);
    SCReaderResult processCommand(const std::string& commandHex);
    // A card handle of 0 means no connection; the secure-transfer commands check this before
    // sending anything.
    bool hasCard() const { return card != 0; }

    SCReaderResult genEMVCAPMode1(std::string challenge, std::string amount, std::string currency,
                                  std::string language);
    SCReaderResult genEMVCAPMode2(std::string language);
    SCReaderResult genEMVCAPMode2TDS(std::vector<std::string> dataFields, std::string language);
    SCReaderResult genEMVCAPMode3(std::string challenge, std::string language);
    SCReaderResult genEMVCAPModeFT(std::string hiddenData, std::string visibleData, std::string language);

    SCReaderResult secureTransferGetMethods();
    SCReaderResult secureTransferInit(std::string stxInit);
    SCReaderResult secureTransferSign(std::string stxStructure);

    std::mutex lock;

private:
    bool exchange(const SCARD_IO_REQUEST& header, const Bytes& command, Bytes& reply);
    bool reconnectInPlace();
    SCReaderResult sendEmvCapCommand(const std::string& header, const std::string& data);
    SCReaderResult secureTransferQuery(const std::string& command, const std::string& replyType);

    PcscApi& pcsc;
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD activeProtocol = 0;
    // Counts transactions begun and not yet ended, which close uses to end the ones still open.
    int openTransactions = 0;
};

// Holds a transaction for one scope; exchange only when `began` is set.
class TransactionGuard {
public:
    explicit TransactionGuard(SCReaderConnection& connection);
    ~TransactionGuard();

    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // Set once at construction; secureTransferSign reports NoCardConnection when it is false.
    const bool began;

private:
    SCReaderConnection& connection;
};
