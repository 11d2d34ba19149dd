// The bridge with the simulated token family in place of the transports: the process the
// kvtoken tests drive through its WebSocket. The scenario comes from KV_SCTOKEN_SCENARIO.
#include "SimulatedSCToken.h"
#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "platform/startup/ProcessStartup.h"
#include "tokens/KvtokenApiModule.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    bridge.registerModule(kvtokenApiModule({simulatedTokenFamily()}));
    bridge.run();
    return 0;
}
