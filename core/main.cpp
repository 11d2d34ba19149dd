#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "mirrel/MirrelApiModule.h"
#include "pkcs11/KvkeyApiModule.h"
#include "platform/startup/ProcessStartup.h"
#include "readers/ScreaderApiModule.h"
#include "tokens/KvtokenApiModule.h"
#include "tokens/ble/SCTokenBLE.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    bridge.registerModule(mirrelApiModule());
    bridge.registerModule(kvkeyApiModule());
    bridge.registerModule(screaderApiModule());
    bridge.registerModule(kvtokenApiModule({SCTokenBLE::enumerate}));
    bridge.run();
    return 0;
}
