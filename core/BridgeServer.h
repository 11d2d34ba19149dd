#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/Processor.h"
#include "core/json/Value.h"
#include "core/websocket/SocketServer.h"

class Bridge;

// Rotates ports left so that preferred comes first; a port not in the list changes nothing.
void rotateToPreferred(std::vector<int>& ports, int preferred);

// One WebSocket server of the bridge: greets connections, checks each request, keeps the
// connections' contexts, runs the processors on the bridge's pool and sends the answers.
template <class Socket>
class BridgeServer {
public:
    using Server = websocket::SocketServer<Socket>;
    using Connection = typename Server::Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    // Makes a server for a port; throws boost::system::system_error when it cannot.
    using ServerFactory = std::function<std::unique_ptr<Server>(int port)>;
    using ReplyIntegrationError = std::function<void(const std::string& message)>;

    static constexpr const char* greeting = "Hello from KEYVALE Portmere!";
    static constexpr std::chrono::seconds retryDelay{30};

    BridgeServer(Bridge* bridge, const int* ports, std::size_t count, int preferredPort, int requiredAccess);

    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds a server on the first port of the list that can be bound, going through the list
    // again every retryDelay until one can; sets the handlers and returns the port.
    int Open(ServerFactory factory);
    // Accepts and runs the server's I/O loop on the calling thread.
    void Start();

    void OnOpen(const ConnectionPtr& connection);
    void OnMessage(const ConnectionPtr& connection, const std::string& text);
    // Forgets the connection and releases its contexts; also run when it fails.
    void OnClose(const ConnectionPtr& connection);

    void SendResponse(const ConnectionPtr& connection, const std::string& id, const json::Object& data);
    void SendEvent(const ConnectionPtr& connection, const std::string& name, const json::Object& data);
    ConnectionPtr FindConnection(Context* context);
    bool IsConnected();

    const std::vector<int>& candidatePorts() const { return ports; }

private:
    using ContextMap = std::map<std::string, std::shared_ptr<Context>>;
    // A well-formed message, on its way past the whitelist.
    struct Request {
        std::string id;
        std::string type;
        std::string api;
        json::Value data;
        ReplyIntegrationError replyIntegrationError;
    };

    // The checks after the whitelist's answer, then the queueing of the processor.
    void Dispatch(const ConnectionPtr& connection, const Request& request, int access);

    void setHandlers();
    void send(const ConnectionPtr& connection, const std::string& text);
    void runRequest(Processor* processor, const json::Value& data, const std::shared_ptr<Context>& context,
                    const ConnectionPtr& connection, const std::string& id, const ReplyIntegrationError& reply);

    Bridge* bridge;
    std::unique_ptr<Server> server;
    std::map<ConnectionPtr, ContextMap> connectionContexts;
    std::vector<int> ports;
    // Every context that has received a request: false while one is queued or running.
    std::map<std::shared_ptr<Context>, bool> finishedContexts;
    int requiredAccess;
    std::mutex mapsMutex;
};

using TlsBridgeServer = BridgeServer<websocket::WSS>;
using PlainBridgeServer = BridgeServer<websocket::WS>;

extern template class BridgeServer<websocket::WSS>;
extern template class BridgeServer<websocket::WS>;
