#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds configuration texts with the build's development key material,
// through OpenSSL directly (not through the code under test).
namespace fixture {

using Bytes = std::vector<std::uint8_t>;

bool haveSigningKey();
Bytes fieldKey();
Bytes whiteBoxKey();
std::string materialFile(const std::string& name);

Bytes randomBytes(std::size_t n);
std::string toBase64(const Bytes& bytes);
std::string toBase64(const std::string& text);
std::string toHex(const Bytes& bytes);
Bytes aesCtr(const Bytes& key, const Bytes& counter, const Bytes& in);

// Base64 of a random counter block and `plain` encrypted under `key`.
std::string field(const Bytes& key, const std::string& plain);

// The Base64 field document {"1":[k,c],"2":[...],"3":w} with its fields encrypted.
struct Fields {
    std::string serverKey = "-----BEGIN PRIVATE KEY-----\nSERVER\n-----END PRIVATE KEY-----\n";
    std::string serverCert = "-----BEGIN CERTIFICATE-----\nLEAF\n-----END CERTIFICATE-----\n";
    std::vector<std::string> chain;
    std::string whitelistKey = "-----BEGIN PUBLIC KEY-----\nWHITELIST\n-----END PUBLIC KEY-----\n";
};
std::string fieldDocumentJson(const Fields& fields);

// Base64 of a DER ECDSA signature over SHA-256 of `content` with the build's signing key.
std::string sign(const std::string& content);

// content, LF, signature of content.
std::string signedFile(const std::string& content);

// "1" LF Base64(json) signed.
std::string configText(const std::string& json);

}  // namespace fixture
