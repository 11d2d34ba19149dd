/*
 * Declares the fourteen screader processor classes, each a Processor subclass that overrides only
 * process. The macro stamps out the identical declaration, and it is undefined afterwards so that
 * its name does not leak to files that include this header.
 */
#pragma once

#include "core/Processor.h"

#define KV_SCREADER_PROCESSOR(Name)                                         \
    class Name : public Processor {                                        \
    public:                                                                \
        json::Object process(json::Value data, Context* context) override; \
    };

/* Each class here is defined in SCReaderProcessors.cpp and registered under its request name in
   ScreaderApiModule.cpp. */
KV_SCREADER_PROCESSOR(SCReaderProcessorBeginTransaction)
KV_SCREADER_PROCESSOR(SCReaderProcessorEndTransaction)
KV_SCREADER_PROCESSOR(SCReaderProcessorGenEMVCAPMode1)
KV_SCREADER_PROCESSOR(SCReaderProcessorGenEMVCAPMode2)
KV_SCREADER_PROCESSOR(SCReaderProcessorGenEMVCAPMode2TDS)
KV_SCREADER_PROCESSOR(SCReaderProcessorGenEMVCAPMode3)
KV_SCREADER_PROCESSOR(SCReaderProcessorGenEMVCAPModeFT)
KV_SCREADER_PROCESSOR(SCReaderProcessorGetReaderList)
KV_SCREADER_PROCESSOR(SCReaderProcessorInitializeReader)
KV_SCREADER_PROCESSOR(SCReaderProcessorProcessCommand)
KV_SCREADER_PROCESSOR(SCReaderProcessorSecureTransferGetMethods)
KV_SCREADER_PROCESSOR(SCReaderProcessorSecureTransferInit)
KV_SCREADER_PROCESSOR(SCReaderProcessorSecureTransferSign)
KV_SCREADER_PROCESSOR(SCReaderProcessorStartMonitorAsync)

#undef KV_SCREADER_PROCESSOR
