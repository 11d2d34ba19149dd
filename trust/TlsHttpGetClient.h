#pragma once

#include "trust/BasicHttpGetClient.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

// The exchange over TLS; the server's chain must lead to a trusted root and name the host.
class TlsHttpGetClient : public BasicHttpGetClient<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> {
public:
    TlsHttpGetClient(const std::string& host, const std::string& service, const std::string& path,
                     const HttpGetLimits& limits);

protected:
    boost::asio::ip::tcp::socket& socket() override { return tls.next_layer(); }
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream() override { return tls; }
    void handshake() override;
    bool isEndOfStream(const boost::system::error_code& ec) const override;

private:
    boost::asio::ssl::context context;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> tls;
};
