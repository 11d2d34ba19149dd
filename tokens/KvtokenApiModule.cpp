/*
 * Builds the kvtoken ApiModule from three parts: a context name, a factory for KVTokenContext
 * objects, and a table that maps each API method name to its processor object.
 */
#include "KvtokenApiModule.h"

#include "KVTokenContext.h"
#include "KVTokenProcessors.h"

ApiModule kvtokenApiModule(std::vector<TokenFactory> families, std::shared_ptr<DonglePairing> pairing) {
    // Made once per module call, so every context the factory creates later shares this manager
    // and the devices it holds.
    auto manager = std::make_shared<DeviceManager>(std::move(families));
    ApiModule module;
    module.contextName = "kvtoken";
    // The lambda copies both shared pointers, which keeps the manager and the pairing alive as
    // long as the factory exists. Each call makes a new context over the same two objects.
    module.factory = [manager, pairing] { return static_cast<Context*>(new KVTokenContext(manager, pairing)); };
    module.processors = {
        {"kvtoken.initializeKeyvale", new KVTokenProcessorInitializeKeyvale},
        {"kvtoken.getKeyvaleList", new KVTokenProcessorGetKeyvaleList},
        {"kvtoken.getKeyvaleProperty", new KVTokenProcessorGetKeyvaleProperty},
        {"kvtoken.setKeyvaleLang", new KVTokenProcessorSetKeyvaleLang},
        {"kvtoken.generateResponseOnlyOTP", new KVTokenProcessorGenerateRO_OTP},
        {"kvtoken.getKeyvaleTimeChallenge", new KVTokenProcessorGetTimeChallenge},
        {"kvtoken.getPinUnlockChallenge", new KVTokenProcessorGetPinUnlockChallenge},
        {"kvtoken.setPinUnlockResponse", new KVTokenProcessorSetPinUnlockResponse},
        {"kvtoken.initiatePinChange", new KVTokenProcessorInitiatePinChange},
        {"kvtoken.transmitRequestMessage", new KVTokenProcessorTransmitRequestMessage},
        {"kvtoken.parseResponseMessage", new KVTokenProcessorParseResponseMessage},
        {"kvtoken.TollanInitializePairing", new KVTokenProcessorTollanInitializePairing},
        {"kvtoken.TollanFinalizePairing", new KVTokenProcessorTollanFinalizePairing},
        {"kvtoken.TollanRemovePairings", new KVTokenProcessorTollanRemovePairings},
        {"kvtoken.abort", new KVTokenProcessorAbort},
    };
    return module;
}
