/*
 * Presents a NEPO reader as an SCToken: the constructor runs an init on the broadcast channel and
 * keeps the channel id, name and serial, and the token counts as connected only if the device
 * lists the application command. transmit sends each request as application 0 on that channel and
 * returns the reply payload, and abort sends a sync. Both pass NEPO exceptions through
 * withTokenErrors, so their callers see only SCToken::ErrorException.
 */
#include "tokens/nepo/SCTokenNEPO.h"

#include "tokens/nepo/NEPOExceptions.h"
#include "tokens/nepo/NEPOMessages.h"
#include "tokens/nepo/NEPOReaderHID.h"

using namespace orvane::nepo;

namespace {

// A sync is answered with an error message; this code in it means the abort worked.
constexpr std::uint8_t syncSucceeded = 7;

// Runs a NEPO operation and turns its failures into token errors.
template <typename Operation>
auto withTokenErrors(Operation operation) -> decltype(operation()) {
    // Token errors thrown inside the operation pass unchanged; each NEPO exception becomes its own
    // negative code and anything else becomes -999.
    try {
        return operation();
    } catch (const SCToken::ErrorException&) {
        throw;
    } catch (const NEPOChannelBusyException&) {
        throw SCToken::ErrorException(-100);
    } catch (const NEPODisconnectedException&) {
        throw SCToken::ErrorException(-101);
    } catch (const NEPOTimeoutException&) {
        throw SCToken::ErrorException(-103);
    } catch (const NEPOUnexpectedDataException&) {
        throw SCToken::ErrorException(-105);
    } catch (const NEPOWriteException&) {
        throw SCToken::ErrorException(-107);
    } catch (const NEPOReadException&) {
        throw SCToken::ErrorException(-108);
    } catch (const NEPOMessageLengthException&) {
        throw SCToken::ErrorException(-109);
    } catch (const NEPOProtocolException&) {
        throw SCToken::ErrorException(-110);
    } catch (const NEPOInvalidResponseLengthException&) {
        throw SCToken::ErrorException(-111);
    } catch (...) {
        throw SCToken::ErrorException(-999);
    }
}

}  // namespace

std::vector<std::shared_ptr<SCToken>> SCTokenNEPO::enumerate(std::vector<std::shared_ptr<NEPOReader>> readers) {
    std::vector<std::shared_ptr<SCToken>> tokens;
    for (auto& reader : readers) {
        auto token = std::make_shared<SCTokenNEPO>(reader);
        // Tokens whose device lacks the application command are left out rather than returned
        // disconnected.
        if (token->isConnected())
            tokens.push_back(token);
    }
    return tokens;
}

SCTokenNEPO::SCTokenNEPO(std::shared_ptr<NEPOReader> nepoReader) : reader(std::move(nepoReader)) {
    const auto reply = std::dynamic_pointer_cast<NEPOInit>(reader->transact(NEPOInit()));
    // An empty or non-init reply leaves the token disconnected on channel 0.
    if (!reply)
        return;
    channelId = reply->channelId();
    name = reply->name();
    serialNumber = reply->serial();
    connected = reply->supportsCommand(commandApplication);
}

std::vector<uint8_t> SCTokenNEPO::transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) {
    return withTokenErrors([&] {
        const auto reply = reader->transact(NEPOApplication(channelId, 0, request), timeout);
        // An empty reply means a sync cancelled this request.
        if (!reply)
            throw ErrorException(-102);
        if (std::dynamic_pointer_cast<NEPOApplication>(reply))
            return reply->payload();
        if (const auto error = std::dynamic_pointer_cast<NEPOError>(reply))
            throw ErrorException(shared_from_this(), error->errorCode());
        throw ErrorException(-999);
    });
}

// The reply is discarded; only the reader's length and echo checks apply, and its NEPO exceptions
// leave unchanged.
void SCTokenNEPO::ping() { reader->transact(NEPOPing()); }

void SCTokenNEPO::abort() {
    // try_to_lock makes a second concurrent abort fail at once with -100 instead of waiting for
    // the first.
    std::unique_lock<std::mutex> lock(abortMutex, std::try_to_lock);
    if (!lock.owns_lock())
        throw ErrorException(-100);
    withTokenErrors([&] {
        // The sync cancels a transmit still waiting on this channel, which then fails with -102.
        const auto error = std::dynamic_pointer_cast<NEPOError>(reader->transact(NEPOSync(channelId)));
        if (!error)
            throw ErrorException(-999);
        if (error->errorCode() != syncSucceeded)
            throw ErrorException(shared_from_this(), error->errorCode());
    });
}

TokenFactory nepoTokenFactory(std::uint16_t vendorId, std::uint16_t usagePage) {
    return [vendorId, usagePage] { return SCTokenNEPO::enumerate(NEPOReaderHID::enumerate(vendorId, 0, usagePage)); };
}
