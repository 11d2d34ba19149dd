/*
 * Implements a WebSocket server over a socket type. bind opens the acceptor, trying IPv6 with an
 * IPv4 fallback, and start runs the I/O context on ioThreadCount threads. Each accepted loopback
 * connection goes through reading the upgrade request, matching a route, writing the reply and a
 * frame loop that calls the route's handlers. Every asynchronous completion first takes a
 * scope-runner lock and returns when it is empty, so once stop has run no handler touches the
 * server. Each route's connections set, under its own mutex, lets stop close open connections, and
 * drain then polls the context until it is empty.
 */
#pragma once

#include "core/websocket/AcceptKey.h"
#include "core/websocket/Connection.h"
#include "core/websocket/HandlerGuard.h"
#include "core/websocket/PeerAddress.h"
#include "core/websocket/Route.h"
#include "core/websocket/RoutePattern.h"
#include "core/websocket/ServerSettings.h"
#include "core/websocket/StatusLine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace websocket {

// Largest opening handshake request; a longer one drops the connection.
constexpr std::size_t maxUpgradeRequestSize = 16 * 1024;
// Least room offered to each read of frames.
constexpr std::size_t minimumReadSize = 16 * 1024;
// Largest payload of a control frame (close, ping, pong and the reserved 11 to 15).
constexpr std::uint64_t maxControlPayload = 125;

// The WebSocket server over a stream type: listening, the opening handshake and frames.
template <class Socket>
class SocketServerBase {
public:
    using Connection = websocket::Connection<Socket>;
    using Route = websocket::Route<Connection>;
    using InMessage = websocket::InMessage;
    using OutMessage = websocket::OutMessage;

    // port and bindAddress are read at bind; the other fields are read as connections are made and
    // served.
    ServerSettings settings;
    // Patterns are tried in map order and the first match takes the connection. Frame handlers
    // keep a reference to the Route, which std::map keeps valid as long as that entry is not
    // erased.
    std::map<RoutePattern, Route> routes;

    SocketServerBase(const SocketServerBase&) = delete;
    SocketServerBase& operator=(const SocketServerBase&) = delete;

    // Draining here makes every queued handler return before the members it uses are destroyed.
    virtual ~SocketServerBase() { drain(); }

    // Opens, binds and listens on settings.port; throws boost::system::system_error.
    void bind() {
        // startMutex_ keeps bind, start and stop from interleaving.
        std::lock_guard<std::mutex> lock(startMutex_);
        bindLocked();
    }

    // Binds when not yet bound, then accepts and runs the I/O context on the calling thread
    // (and ioThreadCount - 1 more) until it stops.
    void start() {
        std::unique_lock<std::mutex> lock(startMutex_);
        // Lets start be called without a separate bind.
        if (!bound_) bindLocked();
        // The first accept is queued before the context runs, and each accepted client queues the
        // next.
        accept();
        // An I/O context not created by bindLocked is run by its owner, so start only queues the
        // accept.
        if (!ownContext_) return;
        // A context stopped by an earlier stop returns from run at once unless restarted.
        if (io_->stopped()) io_->restart();
        threads_.clear();
        // The calling thread is the last runner, so ioThreadCount 4 starts 3 extra threads here.
        for (std::size_t i = 1; i < settings.ioThreadCount; ++i) threads_.emplace_back([this] { io_->run(); });
        // Released while the context runs so stop, which takes the same mutex, can get in.
        lock.unlock();
        // With ioThreadCount 0 nothing runs the context here, no threads were started, and start
        // returns.
        if (settings.ioThreadCount > 0) io_->run();
        lock.lock();
        // Each thread's run returns once stop's posted step stops the context.
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    // Ends accepting, shuts every open connection down and stops the I/O context.
    // Call it from any thread but a handler of this server.
    void stop() {
        std::lock_guard<std::mutex> lock(startMutex_);
        // Returns on a second call and before bind has made the context.
        if (stopped_ || !io_) return;
        stopped_ = true;
        // Waits out handlers that hold a lock, so a handler calling stop would wait on its own
        // lock forever.
        scopeRunner_->stop();
        // The closing work is posted so the acceptor and the connections are touched by the
        // context's threads; it takes no lock, since the runner is already stopped.
        boost::asio::post(*io_, [this] {
            ErrorCode ignored;
            // Closing the acceptor makes the pending accept complete with operation_aborted.
            if (acceptor_) acceptor_->close(ignored);
            // Destroying the timer cancels a pending retry.
            acceptRetryTimer_.reset();
            for (auto& entry : routes) {
                std::lock_guard<std::mutex> routeLock(entry.second.connectionsMutex);
                for (auto& connection : entry.second.connections) connection->close();
                entry.second.connections.clear();
            }
            // Stops only a context this server made; an outside context keeps running.
            if (ownContext_) io_->stop();
        });
    }

    // The port the acceptor listens on (the system's choice when settings.port is 0); 0 when not bound.
    std::uint16_t boundPort() const { return boundPort_; }

    // Open connections over every route.
    std::size_t connectionCount() {
        // Each route is locked in turn, so the sum can change between routes.
        std::size_t count = 0;
        for (auto& entry : routes) {
            std::lock_guard<std::mutex> routeLock(entry.second.connectionsMutex);
            count += entry.second.connections.size();
        }
        return count;
    }

protected:
    // The scope runner is shared so connections can hold it beyond the server's own use.
    explicit SocketServerBase(std::uint16_t defaultPort)
        : settings(defaultPort), scopeRunner_(std::make_shared<ScopeRunner>()) {}

    // Stops the server and runs what is left in its own I/O context, so no handler outlives it.
    void drain() {
        // stop only posts the closing step; the polls below run it.
        stop();
        if (!ownContext_ || !io_) return;
        std::size_t ran;
        do {
            // The context may have been stopped by the posted step, and poll does nothing on a
            // stopped context.
            io_->restart();
            // Completions that follow the closing step return at their empty locks but can queue
            // more work, so polling repeats until a pass runs nothing.
            ran = io_->poll();
        } while (ran > 0);
    }

    // Runs between bind and listen; an exception from it closes the acceptor and reaches the
    // caller of bind.
    virtual void afterBind() {}
    // Must build a new Connection and pass it to acceptInto.
    virtual void accept() = 0;

    // Made by bindLocked when it is still null; that server then owns it.
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<ScopeRunner> scopeRunner_;

    // Accepts the next client into the connection; serve continues with an accepted loopback peer.
    template <class Serve>
    void acceptInto(std::shared_ptr<Connection> connection, Serve serve) {
        // The lambda holds the connection, so it lives until the accept completes.
        acceptor_->async_accept(connection->socket(), [this, connection, serve](const ErrorCode& error) {
            auto lock = scopeRunner_->continueLock();
            if (!lock) return;
            // operation_aborted comes from stop closing the acceptor and ends the accept loop.
            if (error == boost::asio::error::operation_aborted) return;
            if (error) {
                // Other errors delay the next accept rather than retrying at once.
                retryAcceptLater();
                return;
            }
            // The next accept is queued before this client is served, so a slow client delays no
            // other.
            accept();

            ErrorCode ignored;
            // Turns off send coalescing; a failure is ignored.
            connection->socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
            ErrorCode endpointError;
            auto peer = connection->socket().remote_endpoint(endpointError);
            // A peer whose address cannot be read, or that is not loopback, is closed before any
            // byte is read.
            if (endpointError || !isLoopback(peer.address())) {
                connection->closeSocket();
                return;
            }
            connection->remoteAddress_ = peer.address().to_string();
            connection->remotePort_ = peer.port();
            serve(connection);
        });
    }

    // The executor of a new connection: a strand of its own when several threads run the context.
    boost::asio::any_io_executor connectionExecutor() {
        // With one thread, handlers cannot overlap anyway; with several, each connection's
        // handlers run one at a time on its strand.
        if (settings.ioThreadCount > 1) return boost::asio::make_strand(*io_);
        return io_->get_executor();
    }

    void readUpgradeRequest(const std::shared_ptr<Connection>& connection) {
        // One time-out covers every part read until the request is complete.
        connection->armTimeout(settings.requestTimeout);
        readUpgradeRequestPart(connection);
    }

private:
    // Reads until the buffer holds CR LF CR LF; the bytes behind it stay in the buffer.
    void readUpgradeRequestPart(const std::shared_ptr<Connection>& connection) {
        // Each read may fill only up to the 16 KiB cap, counting bytes already buffered.
        std::size_t room = maxUpgradeRequestSize - connection->readBuffer_.size();
        connection->stream_.async_read_some(
            boost::asio::buffer(connection->readBuffer_.prepare(room), room),
            [this, connection](const ErrorCode& error, std::size_t n) {
                auto lock = scopeRunner_->continueLock();
                if (!lock) return;
                if (error) {  // peer gone or time-out
                    connection->cancelTimeout();
                    return;
                }
                ReadBuffer& buffer = connection->readBuffer_;
                // Searching starts three bytes back so a terminator split across reads is found:
                // with 100 bytes ending in CR LF CR and a new LF, the search from 97 finds it at
                // 97.
                std::size_t searchFrom = buffer.size() < 3 ? 0 : buffer.size() - 3;
                buffer.commit(n);
                std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
                std::size_t end = text.find("\r\n\r\n", searchFrom);
                if (end == std::string_view::npos) {
                    // A request without its terminator in 16 KiB gets no reply and the connection
                    // is let go.
                    if (buffer.size() < maxUpgradeRequestSize)
                        readUpgradeRequestPart(connection);
                    else
                        connection->cancelTimeout();  // too long: dropped
                    return;
                }
                connection->cancelTimeout();
                // The 4 terminator bytes belong to the request; frames the client sent early stay
                // behind it for readFrames.
                std::size_t requestSize = end + 4;
                // A request parseRequest rejects gets no reply.
                if (!parseRequest(text.substr(0, requestSize), *connection)) return;
                buffer.consume(requestSize);
                writeUpgradeReply(connection);
            });
    }

    void bindLocked() {
        namespace ip = boost::asio::ip;
        ip::tcp::endpoint endpoint;
        // An empty bindAddress listens on every IPv6 address, and on IPv4 through the dual-stack
        // option below.
        if (settings.bindAddress.empty())
            endpoint = ip::tcp::endpoint(ip::address_v6::any(), settings.port);
        else
            endpoint = ip::tcp::endpoint(ip::make_address(settings.bindAddress), settings.port);

        if (!io_) {
            io_ = std::make_shared<boost::asio::io_context>();
            ownContext_ = true;
        }
        // The acceptor is made once and reopened on later binds.
        if (!acceptor_) acceptor_ = std::make_unique<ip::tcp::acceptor>(*io_);

        try {
            ErrorCode error;
            acceptor_->open(endpoint.protocol(), error);
            // Falls back to IPv4 only for the default address; an explicit address that fails to
            // open throws.
            if (error == boost::asio::error::address_family_not_supported && settings.bindAddress.empty()) {
                endpoint = ip::tcp::endpoint(ip::address_v4::any(), settings.port);
                acceptor_->open(endpoint.protocol(), error);
            }
            if (error) throw boost::system::system_error(error, "open");
            // Clearing v6_only lets IPv4 clients reach the IPv6 socket as mapped addresses.
            if (endpoint.protocol() == ip::tcp::v6() && settings.bindAddress.empty())
                acceptor_->set_option(ip::v6_only(false));
            acceptor_->set_option(ip::tcp::acceptor::reuse_address(settings.reuseAddress));
            acceptor_->bind(endpoint);
            afterBind();
            // The largest int backlog lets the system apply its own limit.
            acceptor_->listen(std::numeric_limits<int>::max());
            // Records the actual port, so settings.port 0 yields the port the system picked.
            boundPort_ = acceptor_->local_endpoint().port();
        } catch (const boost::system::system_error&) {
            ErrorCode ignored;
            // The acceptor is closed so a later bind can open it again; bound_ stays false.
            acceptor_->close(ignored);
            throw;
        }
        bound_ = true;
    }

    void retryAcceptLater() {
        // A failing accept (out of descriptors, say) would otherwise spin.
        acceptRetryTimer_ = std::make_unique<boost::asio::steady_timer>(*io_, std::chrono::milliseconds(100));
        // Replacing the timer cancels any earlier wait; the new one fires after 100 ms, and a wait
        // cancelled by stop returns at the error check.
        acceptRetryTimer_->async_wait([this](const ErrorCode& error) {
            auto lock = scopeRunner_->continueLock();
            if (!lock || error) return;
            accept();
        });
    }

    // Runs a route handler; an exception it throws is reported and closes that connection.
    template <class Handler>
    bool guard(const std::shared_ptr<Connection>& connection, Handler&& handler) {
        // On a throw the connection is shut down and false tells the caller to stop using it.
        if (runGuarded(std::forward<Handler>(handler))) return true;
        connection->shutDown();
        return false;
    }

    void writeUpgradeReply(const std::shared_ptr<Connection>& connection) {
        Route* route = nullptr;
        boost::smatch match;
        // The match results of the first matching pattern go to the connection as pathMatch.
        for (auto& entry : routes) {
            if (entry.first.matches(connection->path, match)) {
                route = &entry.second;
                break;
            }
        }
        // A path no route matches gets no reply.
        if (!route) return;

        int status = 101;
        auto reply = std::make_shared<std::string>();
        auto key = connection->header.find("Sec-WebSocket-Key");
        // A request without Sec-WebSocket-Key is answered 426 and not upgraded.
        if (key == connection->header.end()) {
            status = 426;
        } else {
            // The server's extra headers are copied first, then the upgrade fields are added.
            HeaderMap replyHeaders = settings.extraHeaders;
            replyHeaders.emplace("Upgrade", "websocket");
            replyHeaders.emplace("Connection", "Upgrade");
            replyHeaders.emplace("Sec-WebSocket-Accept", acceptValue(key->second));
            // onUpgrade may change the status and the reply headers; if it throws, the connection
            // is shut down and no reply is written.
            if (route->onUpgrade && !guard(connection, [&] { status = route->onUpgrade(connection, replyHeaders); }))
                return;
            if (status == 101) {
                *reply = "HTTP/1.1 101 Web Socket Protocol Handshake\r\n";
                // Each header goes out as "name: value" CR LF, and an empty line ends the reply.
                for (auto& field : replyHeaders) *reply += field.first + ": " + field.second + "\r\n";
                *reply += "\r\n";
            }
        }
        // A refusal carries only the status line, such as 426 from statusLine; an unknown code
        // gives "HTTP/1.1 " with no phrase.
        if (status != 101) *reply = "HTTP/1.1 " + statusLine(status) + "\r\n\r\n";

        connection->pathMatch = std::move(match);
        // The request time-out also bounds writing the reply.
        connection->armTimeout(settings.requestTimeout);
        boost::asio::async_write(connection->stream_, boost::asio::buffer(*reply),
                                 [this, connection, reply, route, status](const ErrorCode& error, std::size_t) {
                                     connection->cancelTimeout();
                                     auto lock = scopeRunner_->continueLock();
                                     // After a refusal is written the connection is let go without
                                     // any handler.
                                     if (!lock || status != 101) return;
                                     // The connection is not yet in route.connections, so only
                                     // onError runs.
                                     if (error) {
                                         failConnection(connection, *route, error);
                                         connection->closeSocket();
                                         return;
                                     }
                                     openConnection(connection, *route);
                                 });
    }

    void openConnection(const std::shared_ptr<Connection>& connection, Route& route) {
        {
            std::lock_guard<std::mutex> lock(route.connectionsMutex);
            // Added before onOpen so stop can close it from then on.
            route.connections.insert(connection);
        }
        if (route.onOpen) guard(connection, [&] { route.onOpen(connection); });
        // Runs even when onOpen threw; the socket is shut down then, so the read fails and cleans
        // up.
        readFrames(connection, route);
    }

    void closeConnection(const std::shared_ptr<Connection>& connection, Route& route, int status, const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(route.connectionsMutex);
            // Erasing an absent connection does nothing, so close and fail can both run for one
            // connection.
            route.connections.erase(connection);
        }
        if (route.onClose) guard(connection, [&] { route.onClose(connection, status, reason); });
    }

    void failConnection(const std::shared_ptr<Connection>& connection, Route& route, const ErrorCode& error) {
        {
            std::lock_guard<std::mutex> lock(route.connectionsMutex);
            route.connections.erase(connection);
        }
        if (route.onError) guard(connection, [&] { route.onError(connection, error); });
    }

    // Sends a close frame, ends the connection with onClose, and shuts the socket once the frame is out.
    void refuse(const std::shared_ptr<Connection>& connection, Route& route, int status, const std::string& reason) {
        // The callback holds only a weak pointer, so the pending send does not keep the connection
        // alive.
        std::weak_ptr<Connection> weak = connection;
        connection->sendClose(status, reason, [weak](const ErrorCode&) {
            if (auto self = weak.lock()) self->shutDown();
        });
        // onClose runs at once, without waiting for the close frame to be sent.
        closeConnection(connection, route, status, reason);
    }

    // Takes every complete frame from the read buffer, then reads until the next one is complete.
    void readFrames(const std::shared_ptr<Connection>& connection, Route& route) {
        // Bytes stay in readBuffer_ until a whole frame, mask key included, is there.
        ReadBuffer& buffer = connection->readBuffer_;
        std::size_t needed = 0;
        while (!connection->isShutDown_) {
            const unsigned char* data = buffer.data();
            std::size_t available = buffer.size();

            // needed tells the read below how many buffered bytes the current frame requires.
            needed = 2;
            if (available < needed) break;
            unsigned char firstByte = data[0];
            // Every client frame must set the mask bit; one that does not is closed with 1002.
            if ((data[1] & 0x80) == 0) {
                buffer.consume(2);
                refuse(connection, route, 1002, "message from client not masked");
                return;
            }
            std::size_t lengthField = data[1] & 0x7F;
            // The header is 2, 4 or 10 bytes before the 4-byte mask key: 126 adds a 16-bit length
            // and 127 a 64-bit one.
            std::size_t headerSize = lengthField == 126 ? 4 : lengthField == 127 ? 10 : 2;
            needed = headerSize;
            if (available < needed) break;
            std::uint64_t length = lengthField;
            // Big-endian, so bytes 0x01 0x00 give 256.
            if (lengthField == 126) length = (std::uint64_t(data[2]) << 8) | data[3];
            if (lengthField == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | data[2 + i];
            }

            // Control frames stand alone: final, at most 125 bytes, never part of a message.
            const bool control = (firstByte & 0x08) != 0;
            // An opcode with bit 0x08 is a control frame; it must have FIN set and at most 125
            // payload bytes.
            if (control && ((firstByte & 0x80) == 0 || length > maxControlPayload)) {
                buffer.consume(headerSize);
                refuse(connection, route, 1002, "invalid control frame");
                return;
            }
            // Only data frames add to a message in progress; control frames are measured alone.
            std::size_t gathered = !control && connection->fragmentedMessage_ ? connection->fragmentedMessage_->length : 0;
            constexpr std::uint64_t largest = std::numeric_limits<std::size_t>::max();
            // The middle test avoids overflow: with a 1 MiB limit, 900 KiB gathered and a 200 KiB
            // frame, 900 KiB exceeds 824 KiB and fails. The last test keeps the sums below within
            // size_t.
            if (length > settings.maxMessageSize || gathered > settings.maxMessageSize - length ||
                length > largest - 4 - gathered) {
                buffer.consume(headerSize);
                // onError reports message_size first, then refuse sends 1009 and runs onClose.
                failConnection(connection, route, make_error_code(boost::system::errc::message_size));
                refuse(connection, route, 1009, "message too big");
                return;
            }
            // The 4 counts the mask key.
            needed = headerSize + 4 + static_cast<std::size_t>(length);
            if (available < needed) break;

            // Handled before consume, since data points into the buffer.
            bool more = handleFrame(connection, route, firstByte, data + headerSize, static_cast<std::size_t>(length));
            buffer.consume(needed);
            // False only after a close frame; no further read is queued.
            if (!more) return;
            if (connection->readPaused_) {
                // No read is queued while paused; the stored step resumes the loop on the frames
                // already buffered once it is called.
                connection->pausedRead_ = [this, connection, &route] {
                    auto lock = scopeRunner_->continueLock();
                    if (lock) readFrames(connection, route);
                };
                return;
            }
        }

        // Read at least the rest of the next frame, and whatever else has arrived.
        std::size_t missing = needed > buffer.size() ? needed - buffer.size() : 1;
        // missing is what the current frame still lacks, or 1 when the loop ended on a shut-down
        // connection: needing 1030 bytes with 30 buffered gives 1000, and room for max(1000,
        // 16384) bytes is offered.
        auto room = buffer.prepare(std::max(missing, minimumReadSize));
        // The idle time-out applies only while waiting for frames.
        connection->armIdleTimeout();
        boost::asio::async_read(connection->stream_, room, boost::asio::transfer_at_least(missing),
                                [this, connection, &route](const ErrorCode& error, std::size_t n) {
                                    connection->cancelTimeout();
                                    auto lock = scopeRunner_->continueLock();
                                    if (!lock) return;
                                    if (error) {
                                        // A read error ends the connection with onError, and the
                                        // socket is closed.
                                        failConnection(connection, route, error);
                                        connection->closeSocket();
                                        return;
                                    }
                                    connection->readBuffer_.commit(n);
                                    readFrames(connection, route);
                                });
    }

    // Acts on one frame (mask and payload at maskAndPayload); false when no further frame is read.
    // A handler that throws shuts the socket down, so the next read fails and cleans up.
    bool handleFrame(const std::shared_ptr<Connection>& connection, Route& route, unsigned char firstByte,
                     const unsigned char* maskAndPayload, std::size_t length) {
        std::shared_ptr<InMessage> message;
        // Stands alone: a control frame, or a final data frame with a non-zero opcode. Otherwise
        // it is a non-final first fragment or a continuation, gathered in fragmentedMessage_.
        if ((firstByte & 0x08) || ((firstByte & 0x80) && (firstByte & 0x0F))) {
            message = std::make_shared<InMessage>(firstByte, length);
        } else {
            auto& fragmented = connection->fragmentedMessage_;
            if (fragmented)
                fragmented->length += length;
            else
                fragmented = std::make_shared<InMessage>(firstByte | 0x80, length);
            // The gathered message keeps the first fragment's opcode with FIN set.
            message = fragmented;
        }
        // The 4-byte mask key comes first and the payload follows.
        message->appendUnmasked(maskAndPayload + 4, length, maskAndPayload);

        switch (firstByte & 0x0F) {
            case 8: {
                int status = 0;
                if (length >= 2) {
                    // The status is two big-endian bytes, so 0x03 0xE8 gives 1000; with fewer than
                    // 2 bytes it is 0, and the rest is the reason.
                    int high = message->get();
                    status = (high << 8) + message->get();
                }
                std::string reason = message->text();
                // The client's status and reason are sent back in the close frame.
                refuse(connection, route, status, reason);
                return false;
            }
            case 9:
                // Echoes the payload as a pong: firstByte + 1 turns opcode 9 into 10 and keeps
                // FIN, so 0x89 becomes 0x8A.
                connection->send(message->text(), nullptr, static_cast<unsigned char>(firstByte + 1));
                if (route.onPing) guard(connection, [&] { route.onPing(connection); });
                return true;
            case 10:
                if (route.onPong) guard(connection, [&] { route.onPong(connection); });
                return true;
            default:
                // A non-final fragment waits for the rest of its message.
                if ((firstByte & 0x80) == 0) return true;
                if (route.onMessage) guard(connection, [&] { route.onMessage(connection, message); });
                // Cleared only for a gathered message, so the next fragment starts a new one.
                if (message == connection->fragmentedMessage_) connection->fragmentedMessage_.reset();
                return true;
        }
    }

    mutable std::mutex startMutex_;
    // True when bindLocked made io_; start, stop and drain run and stop only such a context.
    bool ownContext_ = false;
    bool bound_ = false;
    // Never reset, so stop acts once per server.
    bool stopped_ = false;
    // Atomic so boundPort can be read without startMutex_.
    std::atomic<std::uint16_t> boundPort_{0};
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::unique_ptr<boost::asio::steady_timer> acceptRetryTimer_;
    // Only the extra runners; the calling thread of start is not among them.
    std::vector<std::thread> threads_;
};

}  // namespace websocket
