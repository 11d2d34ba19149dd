#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "mirrel/MirrelApiModule.h"
#include "platform/startup/ProcessStartup.h"
#include "readers/ScreaderApiModule.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    bridge.registerModule(mirrelApiModule());
    bridge.registerModule(screaderApiModule());
    bridge.run();
    return 0;
}
