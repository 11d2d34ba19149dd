#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "platform/startup/ProcessStartup.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    bridge.run();
    return 0;
}
