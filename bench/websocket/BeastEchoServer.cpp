/*
 * Runs a Boost.Beast WebSocket echo server on a loopback port chosen by the system, with one
 * background thread running the io_context. The constructor binds the acceptor, starts the accept
 * loop and then starts that thread. Each accepted socket becomes a shared session: it does the TLS
 * handshake when a context was given, accepts the upgrade, then reads one message and writes it
 * back, and repeats. A session stays alive only through the shared pointer captured in its pending
 * handler. The destructor stops the io_context and joins the thread.
 */
#include "bench/websocket/BeastEchoServer.h"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <thread>

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

template <class Stream>
class EchoSession : public std::enable_shared_from_this<EchoSession<Stream>> {
public:
    template <class... Args>
    explicit EchoSession(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    void start() {
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                             [self = this->shared_from_this()](beast::error_code error) {
                                                 if (!error) self->acceptUpgrade();
                                             });
        } else {
            acceptUpgrade();
        }
    }

private:
    void acceptUpgrade() {
        ws_.async_accept([self = this->shared_from_this()](beast::error_code error) {
            if (!error) self->read();
        });
    }
    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            // Replies with the same frame type as the message just read, text or binary.
            self->ws_.text(self->ws_.got_text());
            self->ws_.async_write(self->buffer_.data(), [self](beast::error_code writeError, std::size_t) {
                if (writeError) return;
                // Cleared only after the write completes, because the write sends straight from
                // this buffer.
                self->buffer_.consume(self->buffer_.size());
                self->read();
            });
        });
    }

    beast::websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
};

}  // namespace

struct BeastEchoServer::Runner {
    std::thread thread;
};

BeastEchoServer::BeastEchoServer(asio::ssl::context* tls)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), tls_(tls), runner_(std::make_unique<Runner>()) {
    // The acceptor was bound to port 0 in the initialiser list, so the system chose the port; it
    // is read back here.
    port_ = acceptor_.local_endpoint().port();
    accept();
    runner_->thread = std::thread([this] { io_.run(); });
}

BeastEchoServer::~BeastEchoServer() {
    io_.stop();
    runner_->thread.join();
}

void BeastEchoServer::accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        // An accept error ends the loop, and no further connections are taken.
        if (error) return;
        socket.set_option(tcp::no_delay(true));
        if (tls_)
            std::make_shared<EchoSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), *tls_)->start();
        else
            std::make_shared<EchoSession<beast::tcp_stream>>(std::move(socket))->start();
        // Re-arms the accept for the next connection.
        accept();
    });
}
