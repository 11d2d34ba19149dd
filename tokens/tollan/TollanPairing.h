#pragma once

#include <functional>

#include "tokens/DonglePairing.h"
#include "tokens/tollan/Tollan.h"

using AbortCheck = std::function<bool()>;

// Bonds the dongle with a token in range: status 2 (already connected), 3 (pass code to enter),
// 6, or -1 after its tries. Throws KVTokenErrors::Exception -9001 when the dongle fails.
void initializePairing(Tollan& dongle, PairingState& state, const AbortCheck& aborted);
// Completes the bond: status 4, 5 (link dropped), or -1 after its tries.
void finalizePairing(Tollan& dongle, PairingState& state, const AbortCheck& aborted);
// Erases every bond while no token is connected: status 0, else -1.
void removePairings(Tollan& dongle, PairingState& state);

// Runs the operation on the one attached dongle, over a handle of its own that is closed after.
// Throws KVTokenErrors::Exception -9001 (no dongle, or it cannot be opened) or -9002 (more
// than one).
void runWithDongle(const std::function<void(Tollan&)>& operation);

// The pairing operations of the "kvtoken" context, each through runWithDongle.
class TollanPairing : public DonglePairing {
public:
    void initializePairing(PairingState& state, const std::function<bool()>& aborted) override;
    void finalizePairing(PairingState& state, const std::function<bool()>& aborted) override;
    void removePairings(PairingState& state) override;
};
