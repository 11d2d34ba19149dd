// The reader context's handling of card replies: GET RESPONSE chaining, the wrong-length retry,
// the tag search and the EMV-CAP and secure-transfer reply parsing, with the card's replies
// taken from the input. Layout: one byte picks the operation, then replies, each a length byte
// and that many bytes. Property: what a reply handler returns is made of reply bytes only, so it
// never holds more than the replies did.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "SCReaderContext.h"
#include "TextConversions.h"

namespace {

// A PcscApi in which every call succeeds with a fixed reader, handle and T=1 protocol, except
// transmit. Transmit hands back the input's replies one at a time, and replyBytes totals the bytes
// it copied out so the checks can bound what the context returns.
class ScriptedCard final : public PcscApi {
public:
    ScriptedCard(const uint8_t* data, size_t size) : next(data), end(data + size) {}

    std::size_t replyBytes = 0;

    LONG establishContext(DWORD, SCARDCONTEXT* context) override {
        *context = 1;
        return SCARD_S_SUCCESS;
    }
    LONG releaseContext(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
    LONG listReaders(SCARDCONTEXT, std::string& names) override {
        // A single reader name plus its terminating NUL, 14 bytes in all; the length-taking
        // constructor keeps the embedded NUL. The name matches the one initializeReader is given.
        names = std::string("Fuzz Reader 0\0", 14);
        return SCARD_S_SUCCESS;
    }
    LONG getStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) override {
        for (DWORD i = 0; i < count; ++i) states[i].dwEventState = SCARD_STATE_PRESENT;
        return SCARD_S_SUCCESS;
    }
    LONG connect(SCARDCONTEXT, const std::string&, DWORD, DWORD, SCARDHANDLE* card, DWORD* protocol) override {
        *card = 2;
        *protocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    }
    LONG reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD* protocol) override {
        *protocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    }
    LONG disconnect(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG status(SCARDHANDLE, DWORD* state, Bytes* atr) override {
        *state = SCARD_SPECIFIC | SCARD_PRESENT | SCARD_POWERED;
        // The ATR is filled only when the caller asks for it.
        if (atr != nullptr) *atr = {0x3B, 0x00};
        return SCARD_S_SUCCESS;
    }
    LONG beginTransaction(SCARDHANDLE) override { return SCARD_S_SUCCESS; }
    LONG endTransaction(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const Bytes&, uint8_t* reply, DWORD* length) override {
        // Once the input is used up, every further transmit fails as if the card had been removed.
        if (next == end) return SCARD_E_NO_SMARTCARD;
        const std::size_t declared = *next++;
        // The declared length is cut to what remains. For example, a length byte of 200 with 50
        // bytes left gives a 50-byte reply.
        const std::size_t size = std::min(declared, static_cast<std::size_t>(end - next));
        // The length byte is already consumed at this point but the reply bytes are not, so the
        // next transmit reads the first of them as its length.
        if (size > *length) return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(next, next + size, reply);
        next += size;
        // Only the copied reply bytes count toward replyBytes; length bytes do not.
        replyBytes += size;
        *length = static_cast<DWORD>(size);
        return SCARD_S_SUCCESS;
    }
    LONG getAttrib(SCARDHANDLE, DWORD, Bytes& value) override {
        value = {0x3B, 0x00};
        return SCARD_S_SUCCESS;
    }

private:
    const uint8_t* next;
    const uint8_t* end;
};

// Hex text takes two characters per byte. A result built only from reply bytes must therefore have
// even length and at most twice replyBytes characters; for example, 5 reply bytes allow at most 10
// characters.
void requireWithin(const std::string& hex, std::size_t replyBytes) {
    if (hex.size() % 2 != 0 || hex.size() / 2 > replyBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte selects the operation and is never handed to the card.
    ScriptedCard card(data + 1, size - 1);
    SCReaderContext context(card);
    // Every setup call on the scripted card succeeds, so a nonzero initialization code aborts the
    // run.
    if (context.initializeReader("Fuzz Reader 0").code != 0) std::abort();
    SCReaderResult result;
    // Six operations, chosen by the first byte modulo 6; remainder 5 falls to the default, which
    // signs 1200 'A' characters.
    switch (data[0] % 6) {
        case 0: result = context.processCommand("00A4040007A0000000041010"); break;
        case 1: result = context.processCommand("00B2010C00"); break;
        case 2: result = context.genEMVCAPMode1("12345678", "100", "978", "en"); break;
        case 3: result = context.genEMVCAPMode2TDS({"1234", "567890"}, ""); break;
        case 4: result = context.secureTransferGetMethods(); break;
        default: result = context.secureTransferSign(std::string(1200, 'A')); break;
    }
    requireWithin(result.response, card.replyBytes);
    requireWithin(result.stxData, card.replyBytes);
    // secureCode is allowed hex-sized growth, up to twice replyBytes, while additionalData must
    // fit within the raw reply bytes.
    if (result.secureCode.size() > 2 * card.replyBytes || result.additionalData.size() > card.replyBytes)
        std::abort();
    return 0;
}
