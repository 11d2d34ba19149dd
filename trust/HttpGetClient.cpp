/*
 * Runs one GET as a chain of asynchronous steps on the object's own io_context: resolve, connect,
 * the variant's handshake, write, status line, header block, then body chunks until end of stream.
 * Every completion first checks ended(), so once fail or finish runs, operations that still
 * complete do nothing. fail records only the first error text, and run reports success exactly
 * when none was recorded. A deadline timer armed in run bounds the whole chain.
 */
#include "trust/HttpGetClient.h"

#include "trust/OriginParts.h"
#include "trust/PlainHttpGetClient.h"
#include "trust/TlsHttpGetClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <istream>

namespace {

const std::string tooManyLookups = "Resolve failed: too many name lookups at once";

}  // namespace

std::shared_ptr<HttpGetClient> HttpGetClient::create(const std::string& origin, const std::string& path,
                                                     const HttpGetLimits& limits) {
    const std::optional<OriginParts> parts = splitOrigin(origin);
    if (!parts)
        return nullptr;
    if (parts->scheme == "https")
        return std::make_shared<TlsHttpGetClient>(parts->host, parts->service, path, limits);
    if (parts->scheme == "http")
        return std::make_shared<PlainHttpGetClient>(parts->host, parts->service, path, limits);
    return nullptr;
}

HttpGetClient::HttpGetClient(const std::string& host, const std::string& service, const std::string& path,
                             const HttpGetLimits& limits)
    : response(limits.maxHeaderBytes),
      host(host),
      service(service),
      limits(limits),
      lookup(io),
      deadline(io) {
    std::ostream text(&request);
    text << "GET " << path << " HTTP/1.1\r\n"
         << "Host: " << host << "\r\n"
         << "Accept: */*\r\n"
         << "Connection: close\r\n\r\n";
    // Posting defers resolve, and with it the virtual socket(), until run drives io, when the
    // derived object is fully built.
    boost::asio::post(io, [this] { resolve(); });
}

HttpGetClient::~HttpGetClient() = default;

bool HttpGetClient::run() {
    deadline.expires_after(limits.timeout);
    deadline.async_wait([this](const boost::system::error_code& ec) {
        // A set code means finish cancelled the timer, so the exchange has already ended.
        if (ec)
            return;
        // A time-out while the lookup still waits is reported with the same text as a lookup that
        // could not start.
        if (lookup.waiting())
            return fail(tooManyLookups);
        fail("Timed out after " + std::to_string(limits.timeout.count()) + " ms");
    });
    io.run();
    return errorText.str().empty();
}

void HttpGetClient::resolve() {
    const bool started = lookup.start(host, service, [this](const boost::system::error_code& ec,
                                                            const NameLookup::Results& endpoints) {
        if (ended())
            return;
        if (ec)
            return fail("Resolve failed: " + ec.message());
        boost::asio::async_connect(socket(), endpoints,
                                   [this](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&) {
                                       onConnected(ec);
                                   });
    });
    // A lookup that does not start fails the exchange at once.
    if (!started)
        fail(tooManyLookups);
}

void HttpGetClient::onConnected(const boost::system::error_code& ec) {
    if (ended())
        return;
    if (ec)
        return fail("Connect failed: " + ec.message());
    handshake();
}

void HttpGetClient::onHandshake(const boost::system::error_code& ec) {
    if (ended())
        return;
    if (ec)
        return fail("Handshake failed: " + ec.message() + " (" + std::to_string(ec.value()) + ")");
    writeRequest();
}

void HttpGetClient::onWritten(const boost::system::error_code& ec) {
    if (ended())
        return;
    if (ec)
        return fail("Error writing request: " + ec.message());
    readStatusLine();
}

namespace {

std::string headerLimitText(std::size_t limit) {
    return "Response headers exceed " + std::to_string(limit) + " bytes";
}

std::string readErrorText(const boost::system::error_code& ec) {
    return "Read error: " + std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

}  // namespace

void HttpGetClient::onStatusLine(const boost::system::error_code& ec) {
    if (ended())
        return;
    // not_found means the buffer filled to maxHeaderBytes without a line end.
    if (ec == boost::asio::error::not_found)
        return fail(headerLimitText(limits.maxHeaderBytes));
    if (ec)
        return fail("Error: " + ec.message());
    std::istream in(&response);
    std::string line;
    std::getline(in, line);
    std::istringstream status(line);
    std::string version;
    unsigned int code = 0;
    // For "HTTP/1.1 200 OK\r", version becomes "HTTP/1.1" and code becomes 200; the reason text is
    // not read.
    status >> version >> code;
    if (!status || version.compare(0, 5, "HTTP/") != 0)
        return fail("Invalid HTTP response");
    if (code != 200)
        return fail("Response returned with status code " + std::to_string(code));
    // An empty header block leaves only its closing line end in the buffer.
    const auto* next = static_cast<const char*>(response.data().data());
    // A read up to "\r\n\r\n" would miss here, because the status line's line end was already
    // consumed, so the empty block is handled without another read.
    if (response.size() >= 2 && next[0] == '\r' && next[1] == '\n')
        return onHeaderBlock({});
    readHeaderBlock();
}

void HttpGetClient::onHeaderBlock(const boost::system::error_code& ec) {
    if (ended())
        return;
    if (ec == boost::asio::error::not_found)
        return fail(headerLimitText(limits.maxHeaderBytes));
    if (ec)
        return fail(readErrorText(ec));
    std::istream in(&response);
    // getline splits at "\n", so each stored line keeps its "\r" and the blank line reads as "\r";
    // bytes after it stay buffered as the start of the body.
    for (std::string line; std::getline(in, line) && line != "\r";)
        headerLines.push_back(line);
    if (takeBody())
        readBody();
}

void HttpGetClient::onBody(const boost::system::error_code& ec) {
    if (ended())
        return;
    // Bytes are taken before the error is looked at, since a read ending in an error may still
    // have delivered data; a false result means fail already ran.
    const bool more = takeBody();
    if (!ec) {
        if (more)
            readBody();
        return;
    }
    if (!more)
        return;
    // Only end of stream completes the exchange successfully; the request asked for Connection:
    // close and no Content-Length is read.
    if (isEndOfStream(ec))
        return finish();
    fail(readErrorText(ec));
}

bool HttpGetClient::isEndOfStream(const boost::system::error_code& ec) const {
    return ec == boost::asio::error::eof;
}

// Moves the buffered bytes to the body; false when that broke the size limit.
bool HttpGetClient::takeBody() {
    // With the default 1048576-byte limit, a chunk that lifts bodySize to 1048577 fails the
    // exchange and is not appended.
    bodySize += response.size();
    if (bodySize > limits.maxBodyBytes) {
        fail("Response body exceeds " + std::to_string(limits.maxBodyBytes) + " bytes");
        return false;
    }
    const auto bytes = response.data();
    bodyText.write(static_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    response.consume(bytes.size());
    return true;
}

void HttpGetClient::fail(const std::string& text) {
    if (ended())
        return;
    errorText << text;
    finish();
}

void HttpGetClient::finish() {
    // finished is set first so that the completions this cancellation triggers see ended().
    finished = true;
    boost::system::error_code ignored;
    deadline.cancel();
    lookup.abandon();
    socket().close(ignored);
}
