/*
 * Turns a PEM RSA key into a cjose JWK and checks compact JWS texts against it. The constructor
 * reads the key with OpenSSL and copies each RSA number as big-endian bytes into a keyspec. cjose
 * then builds the JWK, and any failure is recorded in err. verify returns the payload only after
 * the text passes the compact-form check, imports, names an RSA algorithm in its protected header
 * and verifies. Every other case gives an empty string.
 */
#include "trust/JwsVerifier.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <set>
#include <vector>

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An encrypted private key is refused instead of prompting on the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

// Only the "PUBLIC KEY" label is read, so a PKCS#1 "RSA PUBLIC KEY" block is refused.
PkeyPtr readSubjectPublicKeyInfo(BIO* bio) {
    unsigned char* der = nullptr;
    long length = 0;
    char* name = nullptr;
    // On success OpenSSL allocates der and name; both are freed below after decoding.
    if (!PEM_bytes_read_bio(&der, &length, &name, PEM_STRING_PUBLIC, bio, noPassphrase, nullptr))
        return nullptr;
    const unsigned char* cursor = der;
    // d2i_PUBKEY advances cursor, so der is kept for freeing.
    PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, length));
    OPENSSL_free(der);
    OPENSSL_free(name);
    return key;
}

PkeyPtr readRsaKey(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || BIO_write(bio.get(), pem.data(), static_cast<int>(pem.size())) != static_cast<int>(pem.size()))
        throw JwsKeyError("cannot buffer the key text");
    PkeyPtr key;
    // Any text holding "PUBLIC KEY", including an "RSA PUBLIC KEY" block, takes the public path;
    // everything else is read as a private key.
    if (pem.find("PUBLIC KEY") != std::string::npos)
        key = readSubjectPublicKeyInfo(bio.get());
    else
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    // A key of another type, such as EC, throws here, as does an unreadable one.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        throw JwsKeyError("no RSA key in the PEM text");
    return key;
}

// One RSA number as minimal big-endian bytes, wiped on release; empty when the key lacks it.
class RsaNumber {
public:
    RsaNumber(const EVP_PKEY* key, const char* name) {
        BIGNUM* bn = nullptr;
        // A number the key lacks, such as d for a public key, leaves bytes empty, which gives the
        // spec a null pointer and zero length.
        if (!EVP_PKEY_get_bn_param(key, name, &bn))
            return;
        // The length is minimal: the exponent 65537 gives the three bytes 01 00 01.
        bytes.resize(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, bytes.data());
        BN_clear_free(bn);
    }
    ~RsaNumber() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    RsaNumber(const RsaNumber&) = delete;
    RsaNumber& operator=(const RsaNumber&) = delete;
    uint8_t* data() { return bytes.empty() ? nullptr : bytes.data(); }
    size_t size() const { return bytes.size(); }

private:
    std::vector<uint8_t> bytes;
};

bool isRsaAlgorithm(const char* alg) {
    // Only RSA signature names are admitted, so a header naming HS256 or "none" is refused before
    // verification.
    static const std::set<std::string> admitted{"RS256", "RS384", "RS512", "PS256", "PS384", "PS512"};
    return alg != nullptr && admitted.count(alg) != 0;
}

// Three dot-separated parts of unpadded base64url text, as compact documents are written. cjose's
// decoder aborts the process on a "=" after a lone character of a group of four (in any part), so
// padding is refused here, and so is a part of a length no base64url text has.
bool isCompactForm(const std::string& jws) {
    std::size_t parts = 1;
    std::size_t partLength = 0;
    for (const char c : jws) {
        if (c == '.') {
            // A part length of 1 mod 4 fits no base64 text. In "abcde.x.yz" the first part has
            // length 5 and fails here; the final check does the same for the last part.
            if (partLength % 4 == 1)
                return false;
            ++parts;
            partLength = 0;
            continue;
        }
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_';
        if (!alphabet)
            return false;
        ++partLength;
    }
    // For "e30.e30.c2ln" the parts have lengths 3, 3 and 4, and the text passes.
    return parts == 3 && partLength % 4 != 1;
}

struct JwsRelease {
    void operator()(cjose_jws_t* jws) const { cjose_jws_release(jws); }
};

}  // namespace

JwsVerifier::JwsVerifier(const std::string& pem) {
    PkeyPtr key = readRsaKey(pem);
    RsaNumber e(key.get(), OSSL_PKEY_PARAM_RSA_E), d(key.get(), OSSL_PKEY_PARAM_RSA_D),
        n(key.get(), OSSL_PKEY_PARAM_RSA_N), p(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1),
        q(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2), dp(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1),
        dq(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2), qi(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    cjose_jwk_rsa_keyspec spec{};
    spec.e = e.data(), spec.elen = e.size();
    spec.d = d.data(), spec.dlen = d.size();
    spec.n = n.data(), spec.nlen = n.size();
    spec.p = p.data(), spec.plen = p.size();
    spec.q = q.data(), spec.qlen = q.size();
    spec.dp = dp.data(), spec.dplen = dp.size();
    spec.dq = dq.data(), spec.dqlen = dq.size();
    spec.qi = qi.data(), spec.qilen = qi.size();
    // On failure jwk stays null and err holds cjose's error; verify then always returns an empty
    // string.
    jwk = cjose_jwk_create_RSA_spec(&spec, &err);
}

JwsVerifier::~JwsVerifier() {
    if (jwk != nullptr)
        cjose_jwk_release(jwk);
}

std::string JwsVerifier::verify(const std::string& jws) {
    // err is cleared so that it describes only this call.
    err = cjose_err{};
    if (jwk == nullptr || !isCompactForm(jws))
        return "";
    std::unique_ptr<cjose_jws_t, JwsRelease> imported(cjose_jws_import(jws.data(), jws.size(), &err));
    if (!imported)
        return "";
    cjose_header_t* header = cjose_jws_get_protected(imported.get());
    if (header == nullptr || !isRsaAlgorithm(cjose_header_get(header, CJOSE_HDR_ALG, &err)))
        return "";
    if (!cjose_jws_verify(imported.get(), jwk, &err))
        return "";
    uint8_t* plaintext = nullptr;
    size_t length = 0;
    if (!cjose_jws_get_plaintext(imported.get(), &plaintext, &length, &err))
        return "";
    // The payload is copied into the string before imported is released on return.
    return std::string(reinterpret_cast<const char*>(plaintext), length);
}

std::unique_ptr<JwsVerifier> makeJwsVerifier(const std::string& pem) {
    return std::make_unique<JwsVerifier>(pem);
}
