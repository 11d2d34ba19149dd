/*
 * Runs the bridge. The constructor initialises HID and sets up a TLS and a plain server on
 * preferred ports read from the port file. run loads the configuration and the whitelist key,
 * opens both servers, records the chosen ports, routes processor events to the connection owning
 * their context, and serves. A pending configuration is applied at start and whenever the last
 * connection closes, and a successful swap ends the process at once.
 */
#include "core/Bridge.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <hidapi/hidapi.h>
#include <openssl/crypto.h>

#include "config/ConfigDirectory.h"
#include "config/ConfigLoader.h"
#include "config/ConfigRecord.h"
#include "config/ConfigUpdate.h"
#include "core/PortFile.h"
#include "monitor/ProcessUtils.h"
#include "trust/Whitelist.h"

namespace {

const char* const portFileName = "port.conf";

// A copy of the configuration for the TLS factory, wiped when the last holder lets go.
struct ConfigCopy {
    explicit ConfigCopy(const ConfigRecord& source) : record(source) {}
    ~ConfigCopy() { OPENSSL_cleanse(&record, sizeof record); }
    ConfigCopy(const ConfigCopy&) = delete;
    ConfigCopy& operator=(const ConfigCopy&) = delete;
    ConfigRecord record;
};

}  // namespace

Bridge::Bridge() : threadPool(workerCount), configDir(configDirectory()) {
    // Once, before any thread opens a HID device.
    hid_init();
    const PreferredPorts preferred = readPortFile(configDir + portFileName);
    tlsServer = std::make_unique<TlsBridgeServer>(this, tlsPorts, std::size(tlsPorts), preferred.tls, 1);
    plainServer = std::make_unique<PlainBridgeServer>(this, plainPorts, std::size(plainPorts), preferred.plain, 2);
}

Bridge::~Bridge() { hid_exit(); }

void Bridge::registerContext(const std::string& name, ContextFactory factory) {
    contextFactories[name] = std::move(factory);
}

void Bridge::registerProcessor(const std::string& api, Processor* processor) {
    // Registering the same api again replaces the earlier processor, which is released when no
    // other shared_ptr holds it.
    processors[api] = std::shared_ptr<Processor>(processor);
}

void Bridge::registerModule(const ApiModule& module) {
    registerContext(module.contextName, module.factory);
    for (const auto& [api, processor] : module.processors)
        registerProcessor(api, processor);
}

void Bridge::run() {
    // Returns at once when isBridgeRunning counts more than one, so the ports are not opened a
    // second time.
    if (procutil::isBridgeRunning() > 1)
        return;

    ConfigRecord record{};
    loadConfigOrExit(record);
    Whitelist::Instance().LoadPublicKey(record.whitelistKey);

    int tlsPort;
    {
        // The factory lambda can run for each connection, so it needs the keys while the server
        // lives. The shared_ptr keeps one copy alive, and its destructor wipes it.
        auto copy = std::make_shared<ConfigCopy>(record);
        OPENSSL_cleanse(&record, sizeof record);
        tlsPort = tlsServer->Open([copy](int) {
            return std::make_unique<TlsBridgeServer::Server>(copy->record.serverCertChain, copy->record.serverKey);
        });
    }
    const int plainPort = plainServer->Open([](int) { return std::make_unique<PlainBridgeServer::Server>(); });
    writePortFile(configDir + portFileName, tlsPort, plainPort);

    for (auto& entry : processors)
        if (entry.second)
            entry.second->setEventCallback(
                [this](std::string name, json::Object data, Context* context) { routeEvent(name, data, context); });

    // Applied after the servers are open but before they serve, so a swap here exits before any
    // request is handled.
    applyPendingConfig();

    std::thread([this] { plainServer->Start(); }).detach();
    tlsServer->Start();
}

void Bridge::routeEvent(const std::string& name, const json::Object& data, Context* context) {
    // An event goes to the TLS connection of its context if there is one, otherwise to the plain
    // one. An unknown context drops it.
    if (auto connection = tlsServer->FindConnection(context)) {
        tlsServer->SendEvent(connection, name, data);
        return;
    }
    if (auto connection = plainServer->FindConnection(context))
        plainServer->SendEvent(connection, name, data);
}

void Bridge::onConnectionClosed() {
    if (!tlsServer->IsConnected() && !plainServer->IsConnected())
        applyPendingConfig();
}

void Bridge::applyPendingConfig() {
    std::lock_guard<std::mutex> lock(configSwapMutex());
    if (swapPendingConfig(configDir))
        exitForRestart();
}

void Bridge::exitForRestart() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    // _Exit skips destructors and atexit handlers, so the streams are flushed first, and ~Bridge
    // with hid_exit does not run.
    std::_Exit(0);
}
