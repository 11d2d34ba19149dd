/*
 * Starts the bridge process by turning off fault dialogs and registering the API modules with one
 * Bridge. The token module gets three token enumerators and a shared TollanPairing. main then runs
 * the bridge and returns 0 once run returns.
 */
#include "config/CoreApiModule.h"
#include "core/Bridge.h"
#include "mirrel/MirrelApiModule.h"
#include "pkcs11/KvkeyApiModule.h"
#include "platform/startup/ProcessStartup.h"
#include "readers/ScreaderApiModule.h"
#include "tokens/KvtokenApiModule.h"
#include "tokens/ble/SCTokenBLE.h"
#include "tokens/nepo/SCTokenNEPO.h"
#include "tokens/tollan/SCTokenTollan.h"
#include "tokens/tollan/TollanPairing.h"
#include "UsbIds.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.registerModule(coreApiModule());
    bridge.registerModule(mirrelApiModule());
    bridge.registerModule(kvkeyApiModule());
    bridge.registerModule(screaderApiModule());
    bridge.registerModule(kvtokenApiModule(
        {SCTokenTollan::enumerate, SCTokenBLE::enumerate, nepoTokenFactory(usbVendorId, nepoUsagePage)},
        std::make_shared<TollanPairing>()));
    bridge.run();
    return 0;
}
