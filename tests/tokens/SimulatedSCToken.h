#pragma once

#include <memory>

#include "DeviceManager.h"
#include "SCToken.h"
#include "SimulatedToken.h"

// An SCToken whose transport is the simulated token: transmit is one exchange with it.
class SimulatedSCToken final : public SCToken {
public:
    explicit SimulatedSCToken(simtoken::TokenScenario scenario);

    std::string getSerial() override { return serial; }
    bool isConnected() override { return connected; }
    // -101 when not connected, -102 when aborted, -103 when the time-out passes.
    std::vector<uint8_t> transmit(const std::vector<uint8_t>& request, std::chrono::milliseconds timeout) override;
    std::string getName() override { return name; }
    void ping() override;
    void abort() override { token.abort(); }

    simtoken::SimulatedToken& simulator() { return token; }

private:
    const std::string serial;
    const std::string name;
    const bool connected;
    simtoken::SimulatedToken token;
};

// The simulated family: the tokens of the scenario file named by simtoken::scenarioVariable,
// read anew on every enumeration.
TokenFactory simulatedTokenFamily();
