/*
 * Runs the bridge's WebSocket server for one socket type. Open binds the first usable port of a
 * list rotated to the preferred one, and Start runs the I/O loop. The routes set in setHandlers
 * feed OnOpen, OnMessage and OnClose. OnMessage validates a JSON request and asks the whitelist
 * for the origin's access, which may arrive later while the connection's reading is paused.
 * Dispatch then checks the request and queues runRequest on the bridge's pool. connectionContexts
 * (each connection's contexts by API prefix) and finishedContexts (whether each context's request
 * is done) are shared with the pool's threads and guarded by mapsMutex.
 */
#include "core/BridgeServer.h"

#include <algorithm>
#include <thread>

#include <boost/system/system_error.hpp>

#include "core/Bridge.h"
#include "core/json/Json.h"
#include "core/websocket/HandlerGuard.h"
#include "platform/console/ConsoleMessage.h"
#include "trust/Whitelist.h"

// Example: ports {8000, 8001, 8002} with preferred 8001 become {8001, 8002, 8000}, so Open still
// tries every port, the preferred one first.
void rotateToPreferred(std::vector<int>& ports, int preferred) {
    const auto found = std::find(ports.begin(), ports.end(), preferred);
    if (found != ports.end())
        std::rotate(ports.begin(), found, ports.end());
}

template <class Socket>
BridgeServer<Socket>::BridgeServer(Bridge* bridge, const int* ports, std::size_t count, int preferredPort,
                                   int requiredAccess)
    : bridge(bridge), ports(ports, ports + count), requiredAccess(requiredAccess) {
    // The list is copied into the vector before rotating, so the caller's array is not needed
    // after construction.
    rotateToPreferred(this->ports, preferredPort);
}

template <class Socket>
int BridgeServer<Socket>::Open(ServerFactory factory) {
    std::string lastError;
    // Returns only once some port binds; the last failure's text is kept for the message after
    // each full pass.
    for (;;) {
        for (int port : ports) {
            try {
                std::unique_ptr<Server> candidate = factory(port);
                // bind reads settings.port, so it is set from the list whatever the factory put
                // there.
                candidate->settings.port = static_cast<std::uint16_t>(port);
                candidate->bind();
                // The server is kept only after bind succeeded; a failed candidate is destroyed
                // when it leaves scope.
                server = std::move(candidate);
                setHandlers();
                return port;
            } catch (const boost::system::system_error& error) {
                lastError = error.what();
            }
        }
        platform::console::error("Server: no port of the list could be opened (", lastError, "); trying again in ",
                                 retryDelay.count(), " seconds.\n");
        std::this_thread::sleep_for(retryDelay);
    }
}

template <class Socket>
void BridgeServer<Socket>::Start() {
    server->start();
}

template <class Socket>
void BridgeServer<Socket>::setHandlers() {
    // A pattern matching every path, so all connections share these handlers.
    auto& route = server->routes["^.*?$"];
    route.onOpen = [this](ConnectionPtr connection) {
        // The greeting is sent before OnOpen registers the connection.
        send(connection, greeting);
        OnOpen(connection);
    };
    route.onMessage = [this](ConnectionPtr connection, std::shared_ptr<websocket::InMessage> message) {
        OnMessage(connection, message->text());
    };
    route.onClose = [this](ConnectionPtr connection, int, const std::string&) { OnClose(connection); };
    // An error is handled like a close, so the connection's contexts are released either way.
    route.onError = [this](ConnectionPtr connection, const boost::system::error_code&) { OnClose(connection); };
}

template <class Socket>
void BridgeServer<Socket>::OnOpen(const ConnectionPtr& connection) {
    std::lock_guard<std::mutex> lock(mapsMutex);
    // Each connection starts with no contexts; Dispatch creates them on first use.
    connectionContexts[connection] = ContextMap();
}

template <class Socket>
void BridgeServer<Socket>::OnMessage(const ConnectionPtr& connection, const std::string& text) {
    if (text.empty())
        return;
    json::Value request = json::Deserialize(text);
    if (request.GetType() != json::ObjectVal)
        return;
    // A message without a string id is dropped silently because there is no id to reply to; after
    // this, each missing or mistyped member gets an integration error.
    if (!request.HasKey("id") || request["id"].GetType() != json::StringVal)
        return;

    const std::string& id = request["id"].ToString();
    if (!request.HasKey("type"))
        return replyIntegrationError(connection, id, "Content does not contain a 'type' member");
    if (request["type"].GetType() != json::StringVal)
        return replyIntegrationError(connection, id, "Content 'type' member is not a string");
    if (!request.HasKey("api"))
        return replyIntegrationError(connection, id, "Content does not contain an 'api' member");
    if (request["api"].GetType() != json::StringVal)
        return replyIntegrationError(connection, id, "Content 'api' member is not a string");
    if (!request.HasKey("data"))
        return replyIntegrationError(connection, id, "Content does not contain a 'data' member");
    if (request["data"].GetType() != json::ObjectVal)
        return replyIntegrationError(connection, id, "Content 'data' member is not an object");

    // Shared because the whitelist's delayed callback and the queued task can both outlive this
    // call; data is moved out of the parsed object.
    auto pending = std::make_shared<Request>(
        Request{id, request["type"].ToString(), request["api"].ToString(), std::move(request["data"])});
    const auto origin = connection->header.find("Origin");
    // Without an Origin header the request goes on with WhitelistAccessNone, which Dispatch
    // compares with requiredAccess.
    if (origin == connection->header.end())
        return Dispatch(connection, pending, WhitelistAccessNone);
    // A check that waits for a download answers later; this connection's next messages wait for
    // it, so its replies keep their order, while every other connection goes on.
    const std::optional<int> access =
        Whitelist::Instance().Check(origin->second, pending->api, [this, connection, pending](int decided) {
            // The late answer is not dispatched inside the callback but posted to the connection
            // to run there.
            connection->post([this, connection, pending, decided] {
                // A throw from Dispatch closes the connection; reading resumes in both cases,
                // releasing messages held back by pauseReading below.
                if (!websocket::runGuarded([&] { Dispatch(connection, pending, decided); }))
                    connection->close();
                connection->resumeReading();
            });
        });
    // An answer known at once dispatches now; an empty optional means the callback will answer, so
    // reading pauses until then.
    if (access)
        return Dispatch(connection, pending, *access);
    connection->pauseReading();
}

template <class Socket>
void BridgeServer<Socket>::Dispatch(const ConnectionPtr& connection, const std::shared_ptr<Request>& request,
                                    int access) {
    // Requests below this server's required access are dropped with no reply.
    if (access < requiredAccess)
        return;

    const std::string& id = request->id;
    const std::string& type = request->type;
    const std::string& api = request->api;
    if (type != "request")
        return replyIntegrationError(connection, id, "Content type '" + type + "' is not supported.");
    const auto processor = bridge->processors.find(api);
    // A name registered with a null processor also counts as unsupported.
    if (processor == bridge->processors.end() || !processor->second)
        return replyIntegrationError(connection, id, "API '" + api + "' is not supported.");
    // Example: api "storage.read" gives context "storage". The full name must already be
    // registered above, so this check rejects only registered names without a dot.
    const auto dot = api.find('.');
    if (dot == std::string::npos)
        return replyIntegrationError(connection, id, "API must be in the form 'context.function.'");
    const std::string contextName = api.substr(0, dot);
    const auto factory = bridge->contextFactories.find(contextName);
    if (factory == bridge->contextFactories.end())
        return replyIntegrationError(connection, id, "Context '" + contextName + "' is not supported.");

    std::shared_ptr<Context> context;
    {
        std::lock_guard<std::mutex> lock(mapsMutex);
        // operator[] adds an entry for a connection not yet in the map.
        ContextMap& contexts = connectionContexts[connection];
        std::shared_ptr<Context>& slot = contexts[contextName];
        // The prefix's context is made on first use and shared by the connection's later requests
        // with that prefix.
        if (!slot)
            slot.reset(factory->second());
        context = slot;
        // Marked unfinished until runRequest finds the context idle.
        finishedContexts[context] = false;
    }

    // The task takes the request over: its data and id go to the processor and the response.
    Processor* handler = processor->second.get();
    // The captured shared pointers keep the request, context and connection alive until the task
    // ends, even if OnClose releases them meanwhile.
    bridge->threadPool.enqueue(
        [this, handler, request, context, connection] { runRequest(handler, *request, context, connection); });
}

template <class Socket>
void BridgeServer<Socket>::replyIntegrationError(const ConnectionPtr& connection, const std::string& id,
                                                 const std::string& message) {
    // Sent as an ordinary response, so the client reads integrationError, returnCode and
    // returnMessage under data.
    SendResponse(connection, id, Processor::integrationError(message));
}

template <class Socket>
void BridgeServer<Socket>::runRequest(Processor* processor, Request& request, const std::shared_ptr<Context>& context,
                                      const ConnectionPtr& connection) {
    try {
        // The request's data is moved into the processor.
        json::Object result = processor->process(std::move(request.data), context.get());
        // A result whose context reports aborted is dropped unsent.
        if (!context->isAborted())
            SendResponse(connection, request.id, std::move(result));
        // A context still busy after process returns stays unfinished. Otherwise it is marked
        // finished, unless OnClose has already removed it.
        if (!context->isBusy()) {
            std::lock_guard<std::mutex> lock(mapsMutex);
            // A context released at its connection's close is not taken back.
            const auto entry = finishedContexts.find(context);
            if (entry != finishedContexts.end())
                entry->second = true;
        }
    } catch (...) {
        // Any throw from the processor or from sending becomes an integration error under the
        // request's id.
        replyIntegrationError(connection, request.id, "Something went super wrong at some point!");
    }
}

template <class Socket>
void BridgeServer<Socket>::OnClose(const ConnectionPtr& connection) {
    ContextMap released;
    std::vector<std::shared_ptr<Context>> aborted;
    bool empty;
    {
        std::lock_guard<std::mutex> lock(mapsMutex);
        // Contexts that are finished and report aborted leave finishedContexts, for every
        // connection and not only this one.
        for (auto entry = finishedContexts.begin(); entry != finishedContexts.end();) {
            if (entry->second && entry->first->isAborted()) {
                aborted.push_back(entry->first);
                entry = finishedContexts.erase(entry);
            } else {
                ++entry;
            }
        }
        const auto entry = connectionContexts.find(connection);
        if (entry != connectionContexts.end()) {
            // Swapped out so the contexts are destroyed after the lock is released.
            released.swap(entry->second);
            connectionContexts.erase(entry);
        }
        for (const auto& named : released)
            finishedContexts.erase(named.second);
        // Read under the same lock as the removal, so it reflects this close.
        empty = connectionContexts.empty();
    }
    // Contexts end here, outside the lock (a task still running keeps its own alive).
    released.clear();
    aborted.clear();
    // The bridge is told only when the last connection has closed.
    if (empty)
        bridge->onConnectionClosed();
}

template <class Socket>
void BridgeServer<Socket>::SendResponse(const ConnectionPtr& connection, const std::string& id,
                                        const json::Object& data) {
    // Copies data and forwards to the overload that takes it by rvalue.
    SendResponse(connection, id, json::Object(data));
}

template <class Socket>
void BridgeServer<Socket>::SendResponse(const ConnectionPtr& connection, const std::string& id,
                                        json::Object&& data) {
    // Data containing updateDone ends the process before anything is sent.
    if (data.HasKey("updateDone"))
        Bridge::exitForRestart();
    json::Object response;
    response["type"] = "response";
    response["id"] = id;
    response["data"] = std::move(data);
    send(connection, json::Serialize(response));
}

template <class Socket>
void BridgeServer<Socket>::SendEvent(const ConnectionPtr& connection, const std::string& name,
                                     const json::Object& data) {
    // Events carry a name instead of an id; the client tells them from responses by type.
    json::Object event;
    event["type"] = "event";
    event["event"] = name;
    event["data"] = data;
    send(connection, json::Serialize(event));
}

template <class Socket>
typename BridgeServer<Socket>::ConnectionPtr BridgeServer<Socket>::FindConnection(Context* context) {
    std::lock_guard<std::mutex> lock(mapsMutex);
    // Linear search over every connection's contexts. Returns null for a context no open
    // connection holds, such as one OnClose released.
    for (const auto& entry : connectionContexts)
        for (const auto& named : entry.second)
            if (named.second.get() == context)
                return entry.first;
    return nullptr;
}

template <class Socket>
bool BridgeServer<Socket>::IsConnected() {
    std::lock_guard<std::mutex> lock(mapsMutex);
    return !connectionContexts.empty();
}

template <class Socket>
void BridgeServer<Socket>::send(const ConnectionPtr& connection, std::string&& text) {
    // Send failures are only logged; the connection's own close and error handlers deal with it.
    connection->send(std::move(text), [](const boost::system::error_code& error) {
        if (error)
            platform::console::output("Server: Error sending message. Error: ", error.category().name(), ':',
                                      error.value(), ", error message: ", error.message(), '\n');
    });
}

// Explicit instantiations for the two socket types named in the header's extern declarations.
template class BridgeServer<websocket::WSS>;
template class BridgeServer<websocket::WS>;
