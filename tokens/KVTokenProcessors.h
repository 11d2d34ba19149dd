/*
 * Declares one Processor subclass per kvtoken operation through a single macro, so each class has
 * exactly one member: the override of process, which takes the request data and the caller's
 * Context and returns a json::Object. The classes hold no state of their own. The macro is
 * undefined at the end so it does not reach files that include this header.
 */
#pragma once

#include "core/Processor.h"

// The fifteen "kvtoken" processors: each checks its arguments, runs one KVTokenContext
// operation and answers its status pair and result members.
#define KV_TOKEN_PROCESSOR(Name)                                            \
    class Name : public Processor {                                        \
    public:                                                                \
        json::Object process(json::Value data, Context* context) override; \
    };

KV_TOKEN_PROCESSOR(KVTokenProcessorInitializeKeyvale)
KV_TOKEN_PROCESSOR(KVTokenProcessorGetKeyvaleList)
KV_TOKEN_PROCESSOR(KVTokenProcessorGetKeyvaleProperty)
KV_TOKEN_PROCESSOR(KVTokenProcessorSetKeyvaleLang)
KV_TOKEN_PROCESSOR(KVTokenProcessorGenerateRO_OTP)
KV_TOKEN_PROCESSOR(KVTokenProcessorGetTimeChallenge)
KV_TOKEN_PROCESSOR(KVTokenProcessorGetPinUnlockChallenge)
KV_TOKEN_PROCESSOR(KVTokenProcessorSetPinUnlockResponse)
KV_TOKEN_PROCESSOR(KVTokenProcessorInitiatePinChange)
KV_TOKEN_PROCESSOR(KVTokenProcessorTransmitRequestMessage)
KV_TOKEN_PROCESSOR(KVTokenProcessorParseResponseMessage)
KV_TOKEN_PROCESSOR(KVTokenProcessorTollanInitializePairing)
KV_TOKEN_PROCESSOR(KVTokenProcessorTollanFinalizePairing)
KV_TOKEN_PROCESSOR(KVTokenProcessorTollanRemovePairings)
KV_TOKEN_PROCESSOR(KVTokenProcessorAbort)

#undef KV_TOKEN_PROCESSOR
