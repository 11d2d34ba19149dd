/*
 * Builds the module that binds the "screader" context name to a factory and to a table of
 * processors. The factory makes a fresh SCReaderContext on the system PC/SC backend. The table
 * maps each request name to one processor instance.
 */
#include "ScreaderApiModule.h"

#include "SCReaderContext.h"
#include "SCReaderProcessors.h"

ApiModule screaderApiModule() {
    ApiModule module;
    module.contextName = "screader";
    // The constructor's default argument supplies systemPcsc().
    module.factory = [] { return static_cast<Context*>(new SCReaderContext()); };
    // Each request name is the context name, a dot and the method name; the processor class
    // carries the same suffix.
    module.processors = {
        {"screader.beginTransaction", new SCReaderProcessorBeginTransaction},
        {"screader.endTransaction", new SCReaderProcessorEndTransaction},
        {"screader.genEMVCAPMode1", new SCReaderProcessorGenEMVCAPMode1},
        {"screader.genEMVCAPMode2", new SCReaderProcessorGenEMVCAPMode2},
        {"screader.genEMVCAPMode2TDS", new SCReaderProcessorGenEMVCAPMode2TDS},
        {"screader.genEMVCAPMode3", new SCReaderProcessorGenEMVCAPMode3},
        {"screader.genEMVCAPModeFT", new SCReaderProcessorGenEMVCAPModeFT},
        {"screader.getReaderList", new SCReaderProcessorGetReaderList},
        {"screader.initializeReader", new SCReaderProcessorInitializeReader},
        {"screader.processCommand", new SCReaderProcessorProcessCommand},
        {"screader.secureTransferGetMethods", new SCReaderProcessorSecureTransferGetMethods},
        {"screader.secureTransferInit", new SCReaderProcessorSecureTransferInit},
        {"screader.secureTransferSign", new SCReaderProcessorSecureTransferSign},
        {"screader.startMonitorAsync", new SCReaderProcessorStartMonitorAsync},
    };
    return module;
}
