/*
 * Implements the three core processors. The attributes processor loads the configuration, keeps
 * only the Base64 body of the server certificate, wipes the record, decodes the DER and reports
 * its notAfter time. The version processor returns values fixed in the build. The update processor
 * answers version queries or hands new configuration text to updateConfigFile. Any failure on the
 * attributes path gives an empty object.
 */
#include "config/CoreProcessors.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "config/Base64.h"
#include "config/ConfigLoader.h"
#include "config/ConfigRecord.h"
#include "config/ConfigUpdate.h"

namespace {

const char* const portmereVersion = "2.8.8";
constexpr int portmereVersionCode = 20808;

// The Base64 body of a PEM text: without its first line, its last line and its line ends.
// Line ends after the last line are dropped first, so the closing line goes in either form.
std::string pemBody(std::string pem) {
    while (!pem.empty() && pem.back() == '\n')
        pem.pop_back();
    // Example: "-----BEGIN X-----\nAAA\nBBB\n-----END X-----\n" loses its trailing LF, its first
    // line, its last line and the inner LF, giving "AAABBB".
    const auto first = pem.find('\n');
    if (first != std::string::npos)
        pem.erase(0, first + 1);
    const auto last = pem.rfind('\n');
    if (last != std::string::npos)
        pem.erase(last);
    pem.erase(std::remove(pem.begin(), pem.end(), '\n'), pem.end());
    return pem;
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// notAfter of a DER certificate in the TLS library's time format; empty when it does not parse.
std::string expiryText(const std::vector<std::uint8_t>& der, std::size_t length) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (!certificate)
        return {};
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), X509_get0_notAfter(certificate.get())) != 1)
        return {};
    char* text = nullptr;
    // The memory BIO's data is not NUL-terminated, so the length returned by BIO_get_mem_data
    // bounds the copy.
    const long size = BIO_get_mem_data(bio.get(), &text);
    return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

json::Object CoreProcessorGetPortmereAttributes::process(json::Value, Context*) {
    json::Object result;
    ConfigRecord record{};
    if (!loadConfig(record)) {
        OPENSSL_cleanse(&record, sizeof record);
        return result;
    }
    const std::string body = pemBody(record.serverCert);
    // The record is wiped on both paths, so no decrypted key outlives this call. Only the
    // certificate body is kept.
    OPENSSL_cleanse(&record, sizeof record);

    // The buffer holds at least one byte, so an empty body still gives a buffer. A decoded length
    // beyond the buffer is refused.
    std::vector<std::uint8_t> der(std::max<std::size_t>(body.size(), 1), 0);
    std::size_t length = 0;
    if (base64Decode(body.c_str(), der.data(), &length) != 0 || length == 0 || length > der.size())
        return result;
    const std::string expiry = expiryText(der, length);
    if (!expiry.empty())
        result["certExpiryDate"] = expiry;
    return result;
}

json::Object CoreProcessorGetPortmereVersion::process(json::Value, Context*) {
    json::Object result;
    result["version"] = portmereVersion;
    result["versionCode"] = portmereVersionCode;
    return result;
}

json::Object CoreProcessorUpdateConfig::process(json::Value data, Context*) {
    // version_ext is tested first. Example: with current 7, version_ext 9 gives updateNeeded true
    // and currentVersion 7. A plain "version" always answers false.
    if (hasIntArg(data, "version_ext")) {
        const int current = getConfigVersion();
        json::Object result;
        result["updateNeeded"] = data["version_ext"].ToInt() > current;
        result["currentVersion"] = current;
        return result;
    }
    if (hasIntArg(data, "version")) {
        json::Object result;
        result["updateNeeded"] = false;
        result["currentVersion"] = getConfigVersion();
        return result;
    }
    if (hasStringArg(data, "data_ext"))
        return updateConfigFile(data["data_ext"].ToString());
    // Only data_ext text reaches updateConfigFile; data alone gets an empty object.
    if (hasStringArg(data, "data"))
        return {};
    return integrationError("Missing or invalid args 'version'/'version_ext' or 'data'/'data_ext'");
}
