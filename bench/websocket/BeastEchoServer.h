#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdint>
#include <memory>

// The baseline: an echo server built on Boost.Beast, one I/O thread, over plain TCP or TLS.
class BeastEchoServer {
public:
    explicit BeastEchoServer(boost::asio::ssl::context* tls);
    ~BeastEchoServer();
    std::uint16_t port() const { return port_; }

private:
    void accept();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ssl::context* tls_;
    std::uint16_t port_ = 0;
    struct Runner;
    std::unique_ptr<Runner> runner_;
};
