/*
 * Generates one RSA key pair and keeps it in two forms: the public half as PEM text for verifiers,
 * and the full key as a cjose JWK that sign uses for RS256 compact documents until the destructor
 * releases it. The constructor throws std::runtime_error if any step fails, so a constructed
 * signer holds both forms.
 */
#include "RsaJwsSigner.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Returns one named RSA parameter as big-endian bytes with no leading zero bytes. The BIGNUM
// OpenSSL allocates is freed before returning, and a parameter that cannot be read throws with its
// name as the message.
std::vector<uint8_t> number(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) throw std::runtime_error(name);
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return bytes;
}

}  // namespace

RsaJwsSigner::RsaJwsSigner() {
    // Small enough to sign quickly on every input; the key never leaves the process.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !bio || !PEM_write_bio_PUBKEY(bio.get(), key.get())) throw std::runtime_error("RSA key");
    char* text = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into pem before the
    // BIO is freed at the end of the scope.
    const long length = BIO_get_mem_data(bio.get(), &text);
    pem.assign(text, static_cast<size_t>(length));

    // The JWK is built from e, d and n only. spec holds raw pointers into these vectors, so they
    // must stay alive until cjose_jwk_create_RSA_spec returns.
    auto e = number(key.get(), OSSL_PKEY_PARAM_RSA_E), d = number(key.get(), OSSL_PKEY_PARAM_RSA_D),
         n = number(key.get(), OSSL_PKEY_PARAM_RSA_N);
    cjose_jwk_rsa_keyspec spec{};
    spec.e = e.data(), spec.elen = e.size();
    spec.d = d.data(), spec.dlen = d.size();
    spec.n = n.data(), spec.nlen = n.size();
    cjose_err err{};
    jwk = cjose_jwk_create_RSA_spec(&spec, &err);
    if (jwk == nullptr) throw std::runtime_error("RSA JWK");
}

RsaJwsSigner::~RsaJwsSigner() { cjose_jwk_release(jwk); }

std::string RsaJwsSigner::sign(const std::string& payload) const {
    cjose_err err{};
    cjose_header_t* header = cjose_header_new(&err);
    cjose_header_set(header, CJOSE_HDR_ALG, CJOSE_HDR_ALG_RS256, &err);
    cjose_jws_t* jws =
        cjose_jws_sign(jwk, header, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &err);
    cjose_header_release(header);
    if (jws == nullptr) throw std::runtime_error("JWS sign");
    const char* compact = nullptr;
    cjose_jws_export(jws, &compact, &err);
    // A null export yields an empty string instead of throwing.
    std::string result = compact == nullptr ? std::string() : std::string(compact);
    cjose_jws_release(jws);
    return result;
}
