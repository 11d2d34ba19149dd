/*
 * Declares eight Processor subclasses that each override only process, with their bodies in
 * KVKeyProcessors.cpp.
 */
#pragma once

#include "core/Processor.h"

/* A local macro keeps the eight declarations identical; it is undefined after use so it does not
   leak into files that include this header. */
#define KV_KVKEY_PROCESSOR(Name)                                           \
    class Name : public Processor {                                        \
    public:                                                                \
        json::Object process(json::Value data, Context* context) override; \
    };

KV_KVKEY_PROCESSOR(KVKeyProcessorGenerateOTPFromChallenge)
KV_KVKEY_PROCESSOR(KVKeyProcessorGenerateResponseOnlyOTP)
KV_KVKEY_PROCESSOR(KVKeyProcessorGenerateSignature)
KV_KVKEY_PROCESSOR(KVKeyProcessorGetDeviceList)
KV_KVKEY_PROCESSOR(KVKeyProcessorGetPINStatus)
KV_KVKEY_PROCESSOR(KVKeyProcessorSetPIN)
KV_KVKEY_PROCESSOR(KVKeyProcessorUnblockPIN)
KV_KVKEY_PROCESSOR(KVKeyProcessorChangePIN)

#undef KV_KVKEY_PROCESSOR
