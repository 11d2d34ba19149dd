#include "PcscApi.h"

#include <algorithm>
#include <mutex>

namespace {

// pcsc-lite keeps one table of reader states for the whole process. SCardListReaders, SCardStatus
// and SCardGetStatusChange refresh and read it holding only the lock of their own context, so two
// contexts (two connections' reader monitors, say) would write it at once: those calls take this
// lock too. The status-change call is only made with states the service answers at once.
std::mutex readerStateTable;

class SystemPcsc final : public PcscApi {
public:
    LONG establishContext(DWORD scope, SCARDCONTEXT* context) override {
        return SCardEstablishContext(scope, nullptr, nullptr, context);
    }

    LONG releaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }

    LONG listReaders(SCARDCONTEXT context, std::string& names) override {
        char* buffer = nullptr;
        DWORD length = SCARD_AUTOALLOCATE;
        std::lock_guard<std::mutex> lock(readerStateTable);
        const LONG result = SCardListReaders(context, nullptr, reinterpret_cast<char*>(&buffer), &length);
        if (result == SCARD_S_SUCCESS && buffer != nullptr) {
            names.assign(buffer, length);
            SCardFreeMemory(context, buffer);
        }
        return result;
    }

    LONG getStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                         DWORD count) override {
        std::lock_guard<std::mutex> lock(readerStateTable);
        return SCardGetStatusChange(context, timeoutMs, states, count);
    }

    LONG connect(SCARDCONTEXT context, const std::string& reader, DWORD shareMode, DWORD protocols,
                 SCARDHANDLE* card, DWORD* activeProtocol) override {
        return SCardConnect(context, reader.c_str(), shareMode, protocols, card, activeProtocol);
    }

    LONG reconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                   DWORD* activeProtocol) override {
        return SCardReconnect(card, shareMode, protocols, initialization, activeProtocol);
    }

    LONG disconnect(SCARDHANDLE card, DWORD disposition) override {
        return SCardDisconnect(card, disposition);
    }

    LONG status(SCARDHANDLE card, DWORD* state, Bytes* atr) override {
        uint8_t atrBuffer[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atrBuffer;
        DWORD protocol = 0;
        DWORD nameLength = 0;
        std::lock_guard<std::mutex> lock(readerStateTable);
        const LONG result = SCardStatus(card, nullptr, &nameLength, state, &protocol, atrBuffer, &atrLength);
        if (result == SCARD_S_SUCCESS && atr != nullptr)
            atr->assign(atrBuffer, atrBuffer + atrLength);
        return result;
    }

    LONG beginTransaction(SCARDHANDLE card) override { return SCardBeginTransaction(card); }

    LONG endTransaction(SCARDHANDLE card, DWORD disposition) override {
        return SCardEndTransaction(card, disposition);
    }

    LONG transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendHeader, const Bytes& command,
                  uint8_t* reply, DWORD* replyLength) override {
        return SCardTransmit(card, sendHeader, command.data(), command.size(), nullptr, reply, replyLength);
    }

    LONG getAttrib(SCARDHANDLE card, DWORD attribute, Bytes& value) override {
        // No attribute is longer than the library's message buffer; a buffer of our own needs no
        // freeing (SCardFreeMemory wants the context, which a card handle does not tell).
        uint8_t buffer[MAX_BUFFER_SIZE];
        DWORD length = sizeof buffer;
        const LONG result = SCardGetAttrib(card, attribute, buffer, &length);
        if (result == SCARD_S_SUCCESS)
            value.assign(buffer, buffer + std::min<DWORD>(length, sizeof buffer));
        return result;
    }
};

}  // namespace

PcscApi& systemPcsc() {
    static SystemPcsc pcsc;
    return pcsc;
}
