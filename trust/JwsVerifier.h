#pragma once

#include <cjose/cjose.h>

#include <memory>
#include <stdexcept>
#include <string>

// Raised when a PEM text holds no readable RSA key.
class JwsKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks compact JWS documents signed with one RSA key and hands out their payload.
class JwsVerifier {
public:
    explicit JwsVerifier(const std::string& pem);
    ~JwsVerifier();
    JwsVerifier(const JwsVerifier&) = delete;
    JwsVerifier& operator=(const JwsVerifier&) = delete;

    // The payload of a well-signed compact JWS; "" on any failure.
    std::string verify(const std::string& jws);

private:
    cjose_err err{};
    cjose_jwk_t* jwk = nullptr;
};

std::unique_ptr<JwsVerifier> makeJwsVerifier(const std::string& pem);
