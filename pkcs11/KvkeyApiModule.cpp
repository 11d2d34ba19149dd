/*
 * Builds the "kvkey" API module: a factory that makes a new KVKeyContext on each call and returns
 * it as a Context, and a table from request names to heap-allocated processors. The processors
 * cast their context back to KVKeyContext, so they depend on this factory.
 */
#include "KvkeyApiModule.h"

#include "KVKeyContext.h"
#include "KVKeyProcessors.h"

ApiModule kvkeyApiModule() {
    ApiModule module;
    module.contextName = "kvkey";
    module.factory = [] { return static_cast<Context*>(new KVKeyContext()); };
    module.processors = {
        {"kvkey.generateOTPFromChallenge", new KVKeyProcessorGenerateOTPFromChallenge},
        {"kvkey.generateResponseOnlyOTP", new KVKeyProcessorGenerateResponseOnlyOTP},
        {"kvkey.generateSignature", new KVKeyProcessorGenerateSignature},
        {"kvkey.getDeviceList", new KVKeyProcessorGetDeviceList},
        {"kvkey.getPINStatus", new KVKeyProcessorGetPINStatus},
        {"kvkey.setPIN", new KVKeyProcessorSetPIN},
        {"kvkey.unblockPIN", new KVKeyProcessorUnblockPIN},
        {"kvkey.changePIN", new KVKeyProcessorChangePIN},
    };
    return module;
}
