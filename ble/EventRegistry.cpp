#include "EventRegistry.h"

namespace orvane::ble {

EventRegistry& EventRegistry::instance() {
    // Never destroyed: the platform may call back while the library is unloaded.
    static EventRegistry* registry = new EventRegistry;
    return *registry;
}

}  // namespace orvane::ble
