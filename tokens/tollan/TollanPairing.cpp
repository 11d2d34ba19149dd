/*
 * Drives the bond between the one attached dongle and a token, and records each outcome in
 * PairingState. initializePairing connects, then makes up to ten passes over connectionTargets.
 * For each target it checks for a live link, then makes up to thirty bond tries 100 ms apart.
 * finalizePairing polls the bond up to a hundred times, 200 ms apart. removePairings erases bonds
 * only while no link is up. runWithDongle opens the dongle, lends it to one of these and closes it
 * on return or throw.
 */
#include "tokens/tollan/TollanPairing.h"

#include <cstdio>
#include <thread>

#include "tokens/KVTokenErrors.h"
#include "tokens/tollan/TollanUuids.h"

namespace {

constexpr unsigned char linkConnected = 7;
constexpr int initializePasses = 10;
constexpr int bondTries = 30;
constexpr std::chrono::milliseconds bondPause{100};
constexpr int finalizeTries = 100;
constexpr std::chrono::milliseconds finalizePause{200};

bool statusIs(const unsigned char* pair, unsigned char first, unsigned char second) {
    return pair[0] == first && pair[1] == second;
}

}  // namespace

void initializePairing(Tollan& dongle, PairingState& state, const AbortCheck& aborted) {
    dongle.Tollan_ConnectToDevice(2);
    for (int pass = 0; pass < initializePasses; ++pass) {
        for (Uuid target : connectionTargets) {
            dongle.Tollan_SetGenUUID(target.data());
            unsigned char link[3] = {};
            int length = 0;
            unsigned char serial[20];
            // Only a GetState result of 144 with link[2] at linkConnected and a nonzero result
            // from reading handle 15 counts as already connected; the short-circuit skips the read
            // otherwise.
            if (dongle.Tollan_GetState(link) == 144 && link[2] == linkConnected &&
                dongle.Tollan_ReadHandle(15, &length, serial) != 0) {
                state.status = 2;
                return;
            }
            for (int attempt = 0; attempt < bondTries; ++attempt) {
                unsigned char pair[2] = {};
                unsigned int passkey = 0;
                // A negative result (hidapi's error or noEcho) ends pairing with an exception
                // rather than a status.
                if (dongle.Tollan_AddNewBond(pair, passkey) < 0)
                    throw KVTokenErrors::Exception(-9001);
                if (statusIs(pair, 'i', 0x12)) {
                    state.status = 6;
                    return;
                }
                if (statusIs(pair, 'i', 0x08)) {
                    char code[16];
                    // %06u pads to six digits, so passkey 4217 becomes "004217".
                    std::snprintf(code, sizeof code, "%06u", passkey);
                    state.passCode = code;
                    state.status = 3;
                    return;
                }
                // An abort returns without touching state, so status keeps whatever it held before
                // the call.
                if (aborted())
                    return;
                std::this_thread::sleep_for(bondPause);
            }
        }
    }
    // Reached only once every pass over every target has run out of bond tries: at least 30 s of
    // pauses per target over the ten passes.
    state.status = -1;
}

void finalizePairing(Tollan& dongle, PairingState& state, const AbortCheck& aborted) {
    for (int attempt = 0; attempt < finalizeTries; ++attempt) {
        unsigned char pair[2] = {};
        unsigned int passkey = 0;
        dongle.Tollan_AddNewBond(pair, passkey);
        if (statusIs(pair, 0x90, 0x00)) {
            state.status = 4;
            return;
        }
        if (statusIs(pair, 'i', 0x09) || statusIs(pair, 'i', 0x01)) {
            dongle.Tollan_DisconnectBLE();
            state.status = 5;
            return;
        }
        // An abort drops the link but leaves status unchanged; only running out of tries sets -1
        // and clears the pass code.
        if (aborted()) {
            dongle.Tollan_DisconnectBLE();
            return;
        }
        std::this_thread::sleep_for(finalizePause);
    }
    state.status = -1;
    state.passCode.clear();
}

void removePairings(Tollan& dongle, PairingState& state) {
    unsigned char link[3] = {};
    // Bonds are erased only when GetState gives 144 and link[2] is 0; any other state yields -1
    // without an erase.
    if (dongle.Tollan_GetState(link) != 144 || link[2] != 0) {
        state.status = -1;
        return;
    }
    state.status = dongle.Tollan_EraseBondings() == 144 ? 0 : -1;
}

void runWithDongle(const std::function<void(Tollan&)>& operation) {
    hid_device_info* list = Tollan::Tollan_devices();
    // The release object frees the list on every exit, also when a later check throws.
    struct ListRelease {
        hid_device_info* list;
        ~ListRelease() { hid_free_enumeration(list); }
    } release{list};
    if (!list)
        throw KVTokenErrors::Exception(-9001);
    if (list->next)
        throw KVTokenErrors::Exception(-9002);
    hid_device* device = hid_open_path(list->path);
    if (!device)
        throw KVTokenErrors::Exception(-9001);
    // dongle takes ownership of device and closes it when this scope ends, also when operation
    // throws.
    Tollan dongle(device, list->path);
    operation(dongle);
}

void TollanPairing::initializePairing(PairingState& state, const std::function<bool()>& aborted) {
    runWithDongle([&](Tollan& dongle) { ::initializePairing(dongle, state, aborted); });
}

void TollanPairing::finalizePairing(PairingState& state, const std::function<bool()>& aborted) {
    runWithDongle([&](Tollan& dongle) { ::finalizePairing(dongle, state, aborted); });
}

void TollanPairing::removePairings(PairingState& state) {
    runWithDongle([&](Tollan& dongle) { ::removePairings(dongle, state); });
}
