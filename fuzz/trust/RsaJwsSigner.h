#pragma once

#include <cjose/cjose.h>

#include <string>

// A throwaway RSA key that signs compact JWS documents in the fuzz targets, so an input can be a
// payload that passes the signature check.
class RsaJwsSigner {
public:
    RsaJwsSigner();
    ~RsaJwsSigner();
    RsaJwsSigner(const RsaJwsSigner&) = delete;
    RsaJwsSigner& operator=(const RsaJwsSigner&) = delete;

    // The public key as a "PUBLIC KEY" PEM block.
    const std::string& publicPem() const { return pem; }

    // The compact JWS of the payload under RS256.
    std::string sign(const std::string& payload) const;

private:
    std::string pem;
    cjose_jwk_t* jwk = nullptr;
};
