#include "core/Bridge.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <hidapi/hidapi.h>

Bridge::Bridge() : threadPool(workerCount) {}

Bridge::~Bridge() { hid_exit(); }

void Bridge::registerContext(const std::string& name, ContextFactory factory) {
    contextFactories[name] = std::move(factory);
}

void Bridge::registerProcessor(const std::string& api, Processor* processor) {
    processors[api] = std::shared_ptr<Processor>(processor);
}

void Bridge::registerModule(const ApiModule& module) {
    registerContext(module.contextName, module.factory);
    for (const auto& [api, processor] : module.processors)
        registerProcessor(api, processor);
}

void Bridge::run() {
    std::cout << "Registered " << contextFactories.size() << " contexts and " << processors.size()
              << " APIs; no server is built yet." << std::endl;
}

void Bridge::exitForRestart() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
}
