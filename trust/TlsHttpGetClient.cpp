#include "trust/TlsHttpGetClient.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

namespace ssl = boost::asio::ssl;

namespace {

// Trust anchors come from OpenSSL's default locations (SSL_CERT_FILE and SSL_CERT_DIR override them).
ssl::context makeContext() {
    ssl::context context(ssl::context::tls_client);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    context.set_default_verify_paths();
    return context;
}

}  // namespace

TlsHttpGetClient::TlsHttpGetClient(const std::string& host, const std::string& service, const std::string& path,
                                   const HttpGetLimits& limits)
    : BasicHttpGetClient(host, service, path, limits), context(makeContext()), tls(io, context) {
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(host));
    SSL_set_tlsext_host_name(tls.native_handle(), host.c_str());
}

void TlsHttpGetClient::handshake() {
    tls.async_handshake(ssl::stream_base::client, [this](const boost::system::error_code& ec) { onHandshake(ec); });
}

// Servers often close without a TLS close_notify; the body then ends at the TCP close.
bool TlsHttpGetClient::isEndOfStream(const boost::system::error_code& ec) const {
    return ec == ssl::error::stream_truncated || HttpGetClient::isEndOfStream(ec);
}
