#pragma once

#include <chrono>
#include <memory>

#include "tokens/nepo/NEPOPacket.h"

namespace orvane::nepo {

constexpr std::chrono::milliseconds defaultTransactTimeout{30000};

// The transport of one NEPO device: one request and its reply. The reply's class tells its
// kind; an empty pointer means a sync cancelled the request. Failures are NEPO exceptions.
class NEPOReader {
public:
    virtual ~NEPOReader() = default;
    virtual std::shared_ptr<NEPOTransaction> transact(const NEPOTransaction& request,
                                                      std::chrono::milliseconds timeout) = 0;
    virtual std::shared_ptr<NEPOTransaction> transact(const NEPOTransaction& request) = 0;
};

}  // namespace orvane::nepo
