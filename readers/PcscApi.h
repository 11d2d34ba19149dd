#pragma once

#include "TextConversions.h"

#include <reader.h>
#include <winscard.h>

#include <string>
#include <vector>

// The PC/SC calls the reader code makes. The system implementation forwards to pcsc-lite; tests may
// stand in for the service to script results it cannot be made to give.
class PcscApi {
public:
    virtual ~PcscApi() = default;

    virtual LONG establishContext(DWORD scope, SCARDCONTEXT* context) = 0;
    virtual LONG releaseContext(SCARDCONTEXT context) = 0;
    // The reader names as a multi-string (each ended by a NUL, the list by an empty name).
    virtual LONG listReaders(SCARDCONTEXT context, std::string& names) = 0;
    virtual LONG getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                                 DWORD count) = 0;
    virtual LONG connect(SCARDCONTEXT context, const std::string& reader, DWORD shareMode,
                         DWORD protocols, SCARDHANDLE* card, DWORD* activeProtocol) = 0;
    virtual LONG reconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                           DWORD* activeProtocol) = 0;
    virtual LONG disconnect(SCARDHANDLE card, DWORD disposition) = 0;
    // The card state bit mask and the ATR.
    virtual LONG status(SCARDHANDLE card, DWORD* state, Bytes* atr) = 0;
    virtual LONG beginTransaction(SCARDHANDLE card) = 0;
    virtual LONG endTransaction(SCARDHANDLE card, DWORD disposition) = 0;
    virtual LONG transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendHeader, const Bytes& command,
                          uint8_t* reply, DWORD* replyLength) = 0;
    virtual LONG getAttrib(SCARDHANDLE card, DWORD attribute, Bytes& value) = 0;
};

// pcsc-lite itself.
PcscApi& systemPcsc();
