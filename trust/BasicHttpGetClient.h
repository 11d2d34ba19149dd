/*
 * Implements HttpGetClient's transport steps as asynchronous reads and writes on the stream a
 * subclass supplies. Each completion hands its error code to the matching shared handler.
 */
#pragma once

#include "trust/HttpGetClient.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

// The reads and writes of the exchange over a stream of type Stream.
template <class Stream>
class BasicHttpGetClient : public HttpGetClient {
protected:
    using HttpGetClient::HttpGetClient;

    virtual Stream& stream() = 0;

    void writeRequest() override {
        boost::asio::async_write(stream(), request,
                                 [this](const boost::system::error_code& ec, std::size_t) { onWritten(ec); });
    }
    // response was sized to maxHeaderBytes, so a line end that does not arrive within it completes
    // with not_found.
    void readStatusLine() override {
        boost::asio::async_read_until(stream(), response, "\r\n",
                                      [this](const boost::system::error_code& ec, std::size_t) { onStatusLine(ec); });
    }
    void readHeaderBlock() override {
        boost::asio::async_read_until(stream(), response, "\r\n\r\n",
                                      [this](const boost::system::error_code& ec, std::size_t) { onHeaderBlock(ec); });
    }
    void readBody() override {
        // transfer_at_least(1) completes after each chunk, so onBody can check the body size as it
        // grows.
        boost::asio::async_read(stream(), response, boost::asio::transfer_at_least(1),
                                [this](const boost::system::error_code& ec, std::size_t) { onBody(ec); });
    }
};
