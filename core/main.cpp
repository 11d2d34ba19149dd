#include "core/Bridge.h"
#include "platform/startup/ProcessStartup.h"

int main() {
    platform::disableFaultDialogs();
    Bridge bridge;
    bridge.run();
    return 0;
}
