/*
 * Presents each scenario token as an SCToken. transmit runs one exchange with the simulator and
 * turns an aborted or timed-out outcome into an error code. The family builds one adapter per
 * token read from the environment.
 */
#include "SimulatedSCToken.h"

// serial, name and connected are declared before token, so they are copied from the scenario
// before it is moved into the simulator.
SimulatedSCToken::SimulatedSCToken(simtoken::TokenScenario scenario)
    : serial(scenario.serial), name(scenario.name), connected(scenario.connected), token(std::move(scenario)) {}

std::vector<uint8_t> SimulatedSCToken::transmit(const std::vector<uint8_t>& request,
                                                std::chrono::milliseconds timeout) {
    // A disconnected token fails with -101 without reaching the simulator.
    if (!connected)
        throw ErrorException(-101);
    simtoken::SimulatedToken::Exchange exchange = token.exchange(request, timeout);
    switch (exchange.outcome) {
    case simtoken::SimulatedToken::Outcome::aborted:
        throw ErrorException(-102);
    case simtoken::SimulatedToken::Outcome::timedOut:
        throw ErrorException(-103);
    default:
        return exchange.reply;
    }
}

void SimulatedSCToken::ping() {
    if (!connected)
        throw ErrorException(-101);
}

TokenFactory simulatedTokenFamily() {
    return [] {
        std::vector<std::shared_ptr<SCToken>> tokens;
        for (simtoken::TokenScenario& scenario : simtoken::loadScenarioFromEnvironment())
            tokens.push_back(std::make_shared<SimulatedSCToken>(std::move(scenario)));
        return tokens;
    };
}
