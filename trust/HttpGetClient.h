#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include "trust/NameLookup.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Bounds of one exchange; a breach ends it with an error text.
struct HttpGetLimits {
    std::chrono::milliseconds timeout{5000};  // a wait for a lookup place and name resolution to end of body
    std::size_t maxHeaderBytes = 64 * 1024;   // status line and header block
    std::size_t maxBodyBytes = 1024 * 1024;
};

// One HTTP/1.1 GET of one path from one web origin, run to its end on the calling thread.
class HttpGetClient {
public:
    // Null when the origin is not an "http" or "https" origin with a host.
    static std::shared_ptr<HttpGetClient> create(const std::string& origin, const std::string& path,
                                                 const HttpGetLimits& limits = {});

    virtual ~HttpGetClient();
    HttpGetClient(const HttpGetClient&) = delete;
    HttpGetClient& operator=(const HttpGetClient&) = delete;

    // Runs the exchange; true when a 200 response was read to its end without error.
    bool run();

    std::vector<std::string> headers() const { return headerLines; }
    std::string body() const { return bodyText.str(); }
    std::string errors() const { return errorText.str(); }

protected:
    HttpGetClient(const std::string& host, const std::string& service, const std::string& path,
                  const HttpGetLimits& limits);

    // Transport steps of the variant.
    virtual boost::asio::ip::tcp::socket& socket() = 0;
    virtual void handshake() = 0;
    virtual void writeRequest() = 0;
    virtual void readStatusLine() = 0;
    virtual void readHeaderBlock() = 0;
    virtual void readBody() = 0;

    // Completions shared by both variants.
    void onConnected(const boost::system::error_code& ec);
    void onHandshake(const boost::system::error_code& ec);
    void onWritten(const boost::system::error_code& ec);
    void onStatusLine(const boost::system::error_code& ec);
    void onHeaderBlock(const boost::system::error_code& ec);
    void onBody(const boost::system::error_code& ec);
    // True once the exchange has ended; completions then do nothing.
    bool ended() const { return finished; }
    virtual bool isEndOfStream(const boost::system::error_code& ec) const;

    boost::asio::io_context io;
    boost::asio::streambuf request;
    boost::asio::streambuf response;

private:
    void resolve();
    void fail(const std::string& text);
    void finish();
    bool takeBody();

    std::string host;
    std::string service;
    HttpGetLimits limits;
    NameLookup lookup;
    boost::asio::steady_timer deadline;
    bool finished = false;
    std::ostringstream errorText;
    std::vector<std::string> headerLines;
    std::ostringstream bodyText;
    std::size_t bodySize = 0;
};
