/*
 * Specialises the server for plain TCP and for TLS. Each accept builds a connection on the shared
 * I/O context, scope runner and connection executor, then acceptInto hands it on. Plain
 * connections go straight to reading the upgrade request. TLS connections first run the server
 * side of the handshake under the request time-out, and only a successful handshake reaches the
 * request.
 */
#pragma once

#include "core/websocket/SocketServerBase.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cstring>
#include <string>

namespace websocket {

using WS = boost::asio::ip::tcp::socket;
using WSS = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

template <class Socket>
class SocketServer;

// The server over plain TCP.
template <>
class SocketServer<WS> : public SocketServerBase<WS> {
public:
    // Listens on port 80 unless settings.port is changed before bind or start.
    SocketServer() : SocketServerBase<WS>(80) {}

protected:
    void accept() override {
        auto connection = std::make_shared<Connection>(scopeRunner_, settings.idleTimeout, settings.maxQueuedBytes, io_, connectionExecutor());
        // The serve step runs only for a loopback peer that acceptInto has let through.
        acceptInto(connection, [this](const std::shared_ptr<Connection>& accepted) { readUpgradeRequest(accepted); });
    }
};

// The server over TLS 1.2 or later; it asks clients for no certificate.
template <>
class SocketServer<WSS> : public SocketServerBase<WSS> {
public:
    // The certificate chain (server certificate first) and the private key as PEM text;
    // throws boost::system::system_error when either cannot be loaded.
    SocketServer(const std::string& certificateChainPem, const std::string& privateKeyPem)
        : SocketServerBase<WSS>(443), context_(boost::asio::ssl::context::tls_server) {
        // Clients offering only TLS 1.0 or 1.1 fail the handshake.
        context_.set_options(boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
        // The length is taken with strlen, so the PEM text counts only up to its first NUL byte.
        context_.use_certificate_chain(boost::asio::buffer(certificateChainPem.c_str(), std::strlen(certificateChainPem.c_str())));
        context_.use_private_key(boost::asio::buffer(privateKeyPem.c_str(), std::strlen(privateKeyPem.c_str())),
                                 boost::asio::ssl::context::pem);
    }

    // Drains here because the base destructor runs only after context_ is destroyed, and pending
    // TLS connections were built on context_.
    ~SocketServer() override { drain(); }

protected:
    void accept() override {
        // Unlike the plain server, the connection also gets context_ to build its TLS stream.
        auto connection = std::make_shared<Connection>(scopeRunner_, settings.idleTimeout, settings.maxQueuedBytes, io_, connectionExecutor(), context_);
        acceptInto(connection, [this](const std::shared_ptr<Connection>& accepted) { handshake(accepted); });
    }

private:
    void handshake(const std::shared_ptr<Connection>& connection) {
        // The request time-out bounds the handshake; readUpgradeRequest arms it again for the
        // request.
        connection->armTimeout(settings.requestTimeout);
        connection->stream_.async_handshake(boost::asio::ssl::stream_base::server, [this, connection](const ErrorCode& error) {
            // The timer is cancelled before the lock check, so it is cancelled even when the
            // server has stopped.
            connection->cancelTimeout();
            auto lock = scopeRunner_->continueLock();
            // A failed handshake or a stopped server ends here, and the connection goes when the
            // last shared_ptr to it is released.
            if (!lock || error) return;
            readUpgradeRequest(connection);
        });
    }

    // Holds the certificate chain and key loaded in the constructor for every connection.
    boost::asio::ssl::context context_;
};

}  // namespace websocket
