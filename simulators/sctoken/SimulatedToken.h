#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "SimWire.h"
#include "TokenScenario.h"

namespace simtoken {

// A secure-channel token answering whole request messages from its scenario. Replies are built
// from the actual request: the nonce is echoed, the serial is the token's, the function id the
// request's, unless a fault of the scenario says otherwise. A request that is not a function
// request for this token gets an error message (1 version, 2 type, 3 protection type,
// 4 length, 6 serial). Function 1 answers the scenario's property (status 4 when it has none);
// a function without an answer in the scenario gets status 255.
//
// Thread-safe: abort may come from another thread while exchange waits.
class SimulatedToken {
public:
    explicit SimulatedToken(TokenScenario scenario);

    // The reply to one request, without any waiting; logs the request.
    Bytes reply(const Bytes& request);

    enum class Outcome { replied, aborted, timedOut };
    struct Exchange {
        Outcome outcome;
        Bytes reply;
    };
    // reply, then waits as the faults say (late reply, hold until abort); an abort or the time-out
    // ends the wait first.
    Exchange exchange(const Bytes& request, std::chrono::milliseconds timeout);
    // Ends the running (or the next) exchange as aborted.
    void abort();

    const TokenScenario& scenario() const { return current; }
    void setFaults(const Faults& faults);
    // Requests received so far.
    std::vector<Bytes> requests() const;

private:
    Bytes errorReply(const ReadResult& read, int error) const;

    TokenScenario current;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool abortRequested = false;
    std::vector<Bytes> received;
};

}  // namespace simtoken
