#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "pkcs11/KvkeyApiModule.h"
#include "platform/startup/ProcessStartup.h"
#include "readers/ScreaderApiModule.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    bridge.registerModule(kvkeyApiModule());
    bridge.registerModule(screaderApiModule());
    bridge.run();
    return 0;
}
