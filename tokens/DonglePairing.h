#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The pairing state of a "kvtoken" context: the status of the last pairing operation and the
// pass code of the last pairing start.
struct PairingState {
    int32_t status = 0;
    std::string passCode;
};

// The Tollan dongle's pairing operations, supplied by its transport. The context calls each
// with its operation lock held and its current pairing state; the operation opens the one
// dongle itself, updates the state and returns. It throws KVTokenErrors::Exception for
// -9001 (no dongle, or it cannot be opened) and -9002 (more than one dongle). aborted tells
// whether the context was aborted.
class DonglePairing {
public:
    virtual ~DonglePairing() = default;
    virtual void initializePairing(PairingState& state, const std::function<bool()>& aborted) = 0;
    virtual void finalizePairing(PairingState& state, const std::function<bool()>& aborted) = 0;
    virtual void removePairings(PairingState& state) = 0;
};
