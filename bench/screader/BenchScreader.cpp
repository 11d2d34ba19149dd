// Time of one EMV-CAP mode 1 exchange through the "screader" processor and context, against the same
// exchange (transaction, transmit, end with reset) made directly with pcsc-lite, and as a page's request
// through the bridge process and its plain WebSocket, on a private pcscd with the virtual card.
// Prints the median of each and their ratios to the direct exchange.
#include "BridgeProcess.h"
#include "PcscTestPeers.h"
#include "SCReaderContext.h"
#include "SCReaderProcessors.h"
#include "TextClient.h"
#include "TextConversions.h"
#include "core/json/Json.h"

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const char* const Mode1Command = "801202011A9F3704000012349F02060000000001005F2A0209785F2D02656E";

// Runs the call rounds times and returns the middle of the sorted microseconds; with an even count
// it takes the upper of the two middle values, e.g. index 150 of 300.
double medianMicros(int rounds, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The optional first argument sets the rounds; a non-number or anything below 1 becomes 1, and
    // the default is 300.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    PrivatePcscd pcscd;
    pcscd.start();
    VirtualCard card("/dev/null");
    card.insert(pcscd.port(0));
    // Every later step needs the card in the reader, so the run stops with status 1 if it never
    // appears.
    if (!waitForCardState(PrivatePcscd::readerName(0), true)) {
        std::fprintf(stderr, "virtual card not seen\n");
        return 1;
    }

    SCARDCONTEXT context = 0;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    // Shared mode lets other connections to the same reader, the processor's and the bridge's,
    // work while this handle stays open.
    SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (SCardConnect(context, PrivatePcscd::readerName(0).c_str(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol) != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "cannot connect to the virtual card\n");
        return 1;
    }
    const Bytes command = hexToBytes(Mode1Command);
    // Protocol control information for SCardTransmit, built from the protocol that SCardConnect
    // negotiated.
    const SCARD_IO_REQUEST header{protocol, sizeof(SCARD_IO_REQUEST)};
    bool directSucceeded = true;
    // The least a direct program does: the card was reset by the previous exchange, so reconnect first.
    auto direct = [&] {
        // 258 bytes hold the longest short-APDU reply: 256 data bytes plus the two status bytes.
        uint8_t reply[258];
        // Set again on every call because SCardTransmit overwrites it with the reply's length.
        DWORD length = sizeof reply;
        LONG result = SCardBeginTransaction(handle);
        // The previous exchange ended with SCARD_RESET_CARD, so the handle reports the reset until
        // it is reconnected; SCARD_LEAVE_CARD reconnects without a second reset.
        if (result == SCARD_W_RESET_CARD) {
            SCardReconnect(handle, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                           &protocol);
            result = SCardBeginTransaction(handle);
        }
        // A failed transaction start is carried through as the result, and the transmit is
        // skipped.
        result = result == SCARD_S_SUCCESS
                     ? SCardTransmit(handle, &header, command.data(), command.size(), nullptr, reply, &length)
                     : result;
        // Success needs a reply of at least two bytes ending in status 90 00; one failed exchange
        // keeps the flag false for the rest of the run.
        directSucceeded = directSucceeded && result == SCARD_S_SUCCESS && length >= 2 &&
                          reply[length - 2] == 0x90 && reply[length - 1] == 0x00;
        // Ends with a card reset on every call, success or not, which is why the next call
        // reconnects.
        SCardEndTransaction(handle, SCARD_RESET_CARD);
    };

    SCReaderContext readerContext;
    SCReaderProcessorInitializeReader initialize;
    SCReaderProcessorGenEMVCAPMode1 mode1;
    json::Object init;
    init["readerName"] = PrivatePcscd::readerName(0);
    // The reader is initialised once; every timed call then only runs mode 1 on the same context.
    initialize.process(json::Value(init), &readerContext);
    json::Object request;
    request["challenge"] = "1234";
    request["amount"] = "100";
    request["currency"] = "978";
    request["language"] = "en";
    bool allSucceeded = true;
    auto viaProcessor = [&] {
        const json::Object reply = mode1.process(json::Value(request), &readerContext);
        // Every call's reply must have a returnCode of 0 for the flag to stay true.
        allSucceeded = allSucceeded && reply["returnCode"].ToInt() == 0;
    };

    // The bridge in a folder of its own, admitting the whitelist server's origin to the screader APIs.
    testing_support::TempDir folder;
    makeDevConfig(folder.path());
    WhitelistServer whitelist(folder.path(),
                              R"({"whitelist":["$ORIGIN"],"latency":3600,"wsapi":["screader\\..*"]})");
    BridgeProcess bridge(folder.path());
    if (!bridge.waitUntilServing()) {
        std::fprintf(stderr, "bridge did not start: %s\n", bridge.err().c_str());
        return 1;
    }
    TextClient page(static_cast<std::uint16_t>(bridge.plainPort()), whitelist.origin());
    // Discards the first message the bridge sends after connecting, before any request.
    page.next();
    bool bridgeSucceeded = true;
    auto pageRequest = [&](const std::string& api, const std::string& data) {
        page.send(R"({"id":"b","type":"request","api":")" + api + R"(","data":)" + data + "}");
        const auto reply = page.next();
        // The reply's data member, or an empty value when no reply came.
        return reply ? json::Deserialize(*reply)["data"] : json::Value();
    };
    // The bridge's reader is initialised once, outside timing, and its reply is ignored.
    pageRequest("screader.initializeReader", R"({"readerName":")" + PrivatePcscd::readerName(0) + R"("})");
    const std::string mode1Data = json::Serialize(json::Value(request));
    auto viaBridge = [&] {
        const json::Value reply = pageRequest("screader.genEMVCAPMode1", mode1Data);
        // Success needs object data with a numeric returnCode of 0; anything else, including the
        // empty value from a missing reply, clears the flag.
        bridgeSucceeded = bridgeSucceeded && reply.GetType() == json::ObjectVal && reply.HasKey("returnCode") &&
                          reply["returnCode"].IsNumeric() && reply["returnCode"].ToInt() == 0;
    };

    // Twenty untimed rounds of each path warm up the card, the processor and the bridge; the three
    // paths are then timed one after another, not interleaved.
    for (int i = 0; i < 20; ++i) {
        direct();
        viaProcessor();
        viaBridge();
    }
    const double directUs = medianMicros(rounds, direct);
    const double processorUs = medianMicros(rounds, viaProcessor);
    const double bridgeUs = medianMicros(rounds, viaBridge);
    SCardDisconnect(handle, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);

    std::printf("rounds: %d\n", rounds);
    std::printf("direct pcsc-lite exchange:         %8.1f us (median)%s\n", directUs,
                directSucceeded ? "" : "  [some replies failed]");
    std::printf("screader.genEMVCAPMode1 processor: %8.1f us (median)%s\n", processorUs,
                allSucceeded ? "" : "  [some replies failed]");
    std::printf("genEMVCAPMode1 through the bridge: %8.1f us (median)%s\n", bridgeUs,
                bridgeSucceeded ? "" : "  [some replies failed]");
    std::printf("ratio processor/direct:            %8.3f\n", processorUs / directUs);
    std::printf("ratio bridge/direct:               %8.3f\n", bridgeUs / directUs);
    // Exits 0 only when every direct, processor and bridge exchange succeeded, warm-up rounds
    // included.
    return allSucceeded && directSucceeded && bridgeSucceeded ? 0 : 1;
}
