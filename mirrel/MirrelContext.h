#pragma once

#include <cstdint>
#include <string>

#include "MirrelDriver.h"
#include "MirrelDynamicOtp.h"
#include "MirrelErrors.h"
#include "core/Context.h"

namespace mirrel {

// The "mirrel" context: the token and its busy lock are process-wide, so it holds no state of
// its own beyond the transport and clock it uses.
class MirrelContext : public Context {
public:
    explicit MirrelContext(MirrelExchange exchange = MirrelDriver::exchange, UnixClock clock = systemUnixTime);
    ~MirrelContext() override;

    MirrelResult getTokenInfo(std::int32_t commandId);
    // Throws MirrelDynamicOtp::InvalidStaticVectorException and, for text that is not hex,
    // std::invalid_argument.
    MirrelResult generateOTP(const std::string& staticVector, const std::string& challenge);

private:
    MirrelExchange exchange;
    UnixClock clock;
};

}  // namespace mirrel
