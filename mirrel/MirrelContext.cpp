/*
 * Each request builds its command, sends it through the stored transport and checks the reply
 * code; getTokenInfo formats the token information, while generateOTP hands the whole computation
 * to a one-shot MirrelDynamicOtp that uses the stored clock.
 */
#include "MirrelContext.h"

#include <memory>
#include <utility>

#include "MirrelCommand.h"
#include "MirrelCommandExchange.h"
#include "MirrelResponse.h"

namespace mirrel {

MirrelContext::MirrelContext(MirrelExchange transport, UnixClock unixClock)
    : exchange(std::move(transport)), clock(std::move(unixClock)) {}

MirrelContext::~MirrelContext() = default;

MirrelResult MirrelContext::getTokenInfo(std::int32_t commandId) {
    std::unique_ptr<MirrelCommand> command;
    try {
        command = std::make_unique<MirrelCommand>(commandId);
    } catch (const MirrelDriver::GetTokenCommandException&) {
        return {-3030, std::string()};
    }
    MirrelResponse reply;
    const MirrelResult sent = exchangeCommand(exchange, *command, reply);
    if (sent.code != 0)
        return sent;
    const std::int32_t code = replyCode(reply);
    if (code != 0)
        return {code, std::string()};
    return {0, tokenInfoText(reply, commandId)};
}

MirrelResult MirrelContext::generateOTP(const std::string& staticVector, const std::string& challenge) {
    MirrelDynamicOtp computation(staticVector, challenge, clock, exchange);
    const MirrelResult result = computation.run();
    // A failure's result, text included, passes through unchanged; success returns the OTP as the
    // text.
    if (result.code != 0)
        return result;
    return {0, computation.otp};
}

}  // namespace mirrel
