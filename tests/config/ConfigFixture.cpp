#include "ConfigFixture.h"

#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fixture {
namespace {

Bytes readHexFile(const std::string& path)
{
    std::ifstream in(path);
    std::string hex;
    in >> hex;
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

std::string materialFile(const std::string& name)
{
    return std::string(KV_KEY_MATERIAL) + "/" + name;
}

bool haveSigningKey()
{
    return ::access(materialFile("config-signing-key.pem").c_str(), R_OK) == 0;
}

Bytes fieldKey()
{
    return readHexFile(materialFile("field-key.hex"));
}

Bytes whiteBoxKey()
{
    return readHexFile(materialFile("whitebox-key.hex"));
}

Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes");
    return out;
}

std::string toBase64(const Bytes& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string toBase64(const std::string& text)
{
    return toBase64(Bytes(text.begin(), text.end()));
}

std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes aesCtr(const Bytes& key, const Bytes& counter, const Bytes& in)
{
    Bytes out(in.size() + 16);
    int n = 0;
    int total = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), counter.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    total = n;
    EVP_EncryptFinal_ex(ctx, out.data() + total, &n);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(total + n));
    return out;
}

std::string field(const Bytes& key, const std::string& plain)
{
    Bytes value = randomBytes(16);
    const Bytes cipher = aesCtr(key, value, Bytes(plain.begin(), plain.end()));
    value.insert(value.end(), cipher.begin(), cipher.end());
    return toBase64(value);
}

std::string fieldDocumentJson(const Fields& fields)
{
    const Bytes key = fieldKey();
    std::ostringstream json;
    json << R"({"1":[")" << field(whiteBoxKey(), fields.serverKey) << R"(",")" << field(key, fields.serverCert)
         << R"("],"2":[)";
    for (std::size_t i = 0; i < fields.chain.size(); ++i)
        json << (i ? "," : "") << '"' << field(key, fields.chain[i]) << '"';
    json << R"(],"3":")" << field(key, fields.whitelistKey) << R"("})";
    return json.str();
}

std::string sign(const std::string& content)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(materialFile("config-signing-key.pem").c_str(), "r"),
                                               std::fclose);
    if (!file)
        throw std::runtime_error("no signing key");
    EVP_PKEY* key = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    Bytes signature(length);
    EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(content.data()),
                   content.size());
    signature.resize(length);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return toBase64(signature);
}

std::string signedFile(const std::string& content)
{
    return content + "\n" + sign(content);
}

std::string configText(const std::string& json)
{
    return signedFile("1\n" + toBase64(json));
}

}  // namespace fixture
