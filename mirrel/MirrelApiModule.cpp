/*
 * Assembles the registration record: the context name, a factory that allocates a fresh
 * MirrelContext with its default transport and clock, and two processors keyed by request name.
 */
#include "MirrelApiModule.h"

#include "MirrelContext.h"
#include "MirrelProcessors.h"

ApiModule mirrelApiModule() {
    ApiModule module;
    module.contextName = "mirrel";
    module.factory = [] { return static_cast<Context*>(new mirrel::MirrelContext()); };
    module.processors = {
        {"mirrel.generateOTP", new mirrel::MirrelProcessorGenerateOTP},
        {"mirrel.getTokenInfo", new mirrel::MirrelProcessorGetTokenInfo},
    };
    return module;
}
