#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/ApiModule.h"
#include "core/BridgeServer.h"
#include "core/Processor.h"
#include "core/ThreadPool.h"

// The application object: the API and context registries, the servers and the worker pool.
class Bridge {
public:
    static constexpr std::size_t workerCount = 10;
    static constexpr int tlsPorts[] = {42579, 35739, 36811, 39582, 45250, 46028};
    static constexpr int plainPorts[] = {42580, 35740, 36812, 39583, 45251, 46029};

    Bridge();
    ~Bridge();

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void registerContext(const std::string& name, ContextFactory factory);
    // Takes ownership; a second registration under the same name releases the first.
    void registerProcessor(const std::string& api, Processor* processor);
    // Registers the module's context factory, then its processors in their order.
    void registerModule(const ApiModule& module);

    // Opens both servers and serves until the TLS server's loop ends; returns at once when
    // another bridge runs. Ends the process with 1 when the configuration does not load.
    void run();

    // Sends an event to the connection that holds the context; dropped when none does.
    void routeEvent(const std::string& name, const json::Object& data, Context* context);
    // Applies a pending configuration when neither server has a connection left.
    void onConnectionClosed();
    // Swaps in a pending configuration and then ends the process for a restart.
    void applyPendingConfig();

    // Ends the process at once with exit code 0, running no destructor.
    [[noreturn]] static void exitForRestart();

    std::map<std::string, std::shared_ptr<Processor>> processors;
    std::map<std::string, ContextFactory> contextFactories;
    std::unique_ptr<TlsBridgeServer> tlsServer;
    std::unique_ptr<PlainBridgeServer> plainServer;
    ThreadPool threadPool;
    std::string configDir;
};
