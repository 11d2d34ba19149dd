/*
 * Generates a self-signed P-256 certificate for CN localhost, with its private key, as PEM text
 * once per process. It also writes text files into one temporary folder that is made on first use.
 * makeCertificate builds the key and the X509, signs it with SHA-256, and serializes both through
 * memory BIOs that bioText reads back. testCertificate keeps the result in a function-local
 * static, so every call returns the same pair. writeTemporaryFile creates its folder with mkdtemp
 * the first time it runs and reuses that folder afterwards.
 */
#include "tests/websocket/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// BIO_get_mem_data points data at the memory BIO's contents and returns their length, so the
// string copies exactly what was written and needs no terminator.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

TestCertificate makeCertificate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
    // The version field counts from 0, so the value 2 means an X.509 v3 certificate.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // The certificate is valid from one hour ago until one day from now, so a small clock
    // difference does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer is the subject, and the key signs its own certificate, which makes it
    // self-signed.
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());

    std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certificateBio.get(), certificate.get());
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {bioText(certificateBio.get()), bioText(keyBio.get())};
}

}  // namespace

const TestCertificate& testCertificate() {
    // Built on the first call, with thread-safe static initialization. If makeCertificate throws,
    // the static stays uninitialized and the next call tries again.
    static const TestCertificate certificate = makeCertificate();
    return certificate;
}

std::string writeTemporaryFile(const std::string& name, const std::string& text) {
    // The folder is made once per process. mkdtemp replaces the XXXXXX in place, which is why
    // pattern is a writable array and not a string literal.
    static const std::string folder = [] {
        char pattern[] = "/tmp/kv-websocket-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        return std::string(pattern);
    }();
    std::string path = folder + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path) << text;
    return path;
}
