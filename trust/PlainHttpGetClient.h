/*
 * Serves one TCP socket as both socket and stream; with no TLS layer the handshake step reports
 * success at once, through onHandshake with an empty error code, and the exchange goes on.
 */
#pragma once

#include "trust/BasicHttpGetClient.h"

// The exchange over a plain TCP socket.
class PlainHttpGetClient : public BasicHttpGetClient<boost::asio::ip::tcp::socket> {
public:
    PlainHttpGetClient(const std::string& host, const std::string& service, const std::string& path,
                       const HttpGetLimits& limits)
        : BasicHttpGetClient(host, service, path, limits), tcp(io) {}

protected:
    boost::asio::ip::tcp::socket& socket() override { return tcp; }
    boost::asio::ip::tcp::socket& stream() override { return tcp; }
    void handshake() override { onHandshake({}); }

private:
    boost::asio::ip::tcp::socket tcp;
};
