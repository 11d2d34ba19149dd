/*
 * Builds the "core" API module: a factory for empty CoreContext objects and three processors made
 * with new, which pass to whoever registers the module.
 */
#include "config/CoreApiModule.h"

#include "config/CoreContext.h"
#include "config/CoreProcessors.h"

ApiModule coreApiModule() {
    return ApiModule{"core",
                     [] { return static_cast<Context*>(new CoreContext()); },
                     {
                         {"core.getPortmereAttributes", new CoreProcessorGetPortmereAttributes()},
                         {"core.getPortmereVersion", new CoreProcessorGetPortmereVersion()},
                         {"core.updateConfig", new CoreProcessorUpdateConfig()},
                     }};
}
