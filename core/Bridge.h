#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/ApiModule.h"
#include "core/Processor.h"
#include "core/ThreadPool.h"

// The application object: the API and context registries, the servers and the worker pool.
class Bridge {
public:
    static constexpr std::size_t workerCount = 10;

    Bridge();
    ~Bridge();

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void registerContext(const std::string& name, ContextFactory factory);
    // Takes ownership; a second registration under the same name releases the first.
    void registerProcessor(const std::string& api, Processor* processor);
    // Registers the module's context factory, then its processors in their order.
    void registerModule(const ApiModule& module);

    void run();

    // Ends the process at once with exit code 0, running no destructor.
    [[noreturn]] static void exitForRestart();

    std::map<std::string, std::shared_ptr<Processor>> processors;
    std::map<std::string, ContextFactory> contextFactories;
    ThreadPool threadPool;
};
