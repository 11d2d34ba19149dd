/*
 * Verifies a configuration signature with OpenSSL. The content is hashed with SHA-256, and a P-256
 * public key is built from the compiled-in hex point through the parameter-builder API. The Base64
 * signature is parsed as a DER ECDSA value, re-encoded, and checked against the digest with
 * EVP_PKEY_verify. Each OpenSSL object sits in a unique_ptr with its matching free function, so
 * every early return releases what was made. A failure prints a fixed message, adds OpenSSL's
 * queued error text where there is one, and returns false.
 */
#include "config/ConfigSignature.h"

#include "config/Base64.h"
#include "config/BuiltInKeys.h"
#include "platform/console/ConsoleMessage.h"
#include "utils/hex/HexDigit.h"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <vector>

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so each alias below frees its object
// with the matching call.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

bool fail(const char* message)
{
    platform::console::writeOutput(message);
    return false;
}

// Takes the oldest entry off OpenSSL's thread error queue and prints its text after message.
// ERR_error_string_n truncates to the 256-byte buffer.
bool failWithOpenSslError(const char* message)
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    platform::console::output(message, '\n', text, '\n');
    return false;
}

// Two hex digits make one byte, e.g. "04a1" gives {0x04, 0xA1}. An odd count fails at the lone
// last digit because low becomes -1, and an empty text fails because out stays empty.
bool pointFromHex(const char* hex, std::vector<unsigned char>& out)
{
    out.clear();
    for (; hex[0] != '\0'; hex += 2) {
        const int high = hexDigitValue(hex[0]);
        const int low = hex[1] == '\0' ? -1 : hexDigitValue(hex[1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return !out.empty();
}

// The built-in key as a P-256 public key; null when it cannot be made.
Pkey builtInPublicKey()
{
    std::vector<unsigned char> point;
    if (!pointFromHex(configSigningPointHex, point))
        return nullptr;
    ParamBuild build(OSSL_PARAM_BLD_new());
    // The key is described as a named group plus an encoded public point. A length of 0 for the
    // group name lets OpenSSL measure the string itself.
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // EVP_PKEY_fromdata allocated key, and ownership moves into the Pkey here.
    return Pkey(key);
}

}  // namespace

bool verifyConfigSignature(std::string content, std::string signature)
{
    MdContext md(EVP_MD_CTX_new());
    if (!md)
        return fail("failed to allocate EVP_MD_CTX .");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(md.get(), content.data(), content.size()) != 1 ||
        EVP_DigestFinal_ex(md.get(), digest, &digestLength) != 1)
        return failWithOpenSslError("Unable to validate the configuration file signature.");

    Pkey key = builtInPublicKey();
    if (!key)
        return fail("Unable to loads the ECDSA public key.");
    // EVP_PKEY_public_check confirms the point is valid for the curve before any verification uses
    // it.
    PkeyContext check(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return failWithOpenSslError("The loaded ECDSA public key is invalid.");

    std::vector<unsigned char> decoded(signature.size() + 1, 0);
    std::size_t decodedLength = 0;
    Signature parsed;
    if (base64Decode(signature.c_str(), decoded.data(), &decodedLength) == 0 && decodedLength > 0) {
        const unsigned char* p = decoded.data();
        // d2i_ECDSA_SIG reads the leading SEQUENCE and moves p past it. Any bytes after it are not
        // looked at.
        parsed.reset(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(decodedLength)));
    }
    if (!parsed)
        return fail("Unable to validate the configuration file signature.");

    // Verify the parsed (r, s) in their canonical encoding.
    unsigned char* der = nullptr;
    // With *der null, i2d_ECDSA_SIG allocates the output, which must then be released with
    // OPENSSL_free; derOwner does that.
    const int derLength = i2d_ECDSA_SIG(parsed.get(), &der);
    if (derLength <= 0)
        return failWithOpenSslError("Unable to validate the configuration file signature.");
    std::unique_ptr<unsigned char, OpenSslFree> derOwner(der);
    PkeyContext verify(EVP_PKEY_CTX_new(key.get(), nullptr));
    int result = -1;
    if (verify && EVP_PKEY_verify_init(verify.get()) == 1)
        result = EVP_PKEY_verify(verify.get(), der, static_cast<std::size_t>(derLength), digest, digestLength);
    // EVP_PKEY_verify gives 1 for a match, 0 for a wrong signature and a negative value for an
    // error. Only the error case has queued text worth printing.
    if (result == 1)
        return true;
    if (result == 0)
        return fail("Unable to validate the configuration file signature.");
    return failWithOpenSslError("Unable to validate the configuration file signature.");
}
