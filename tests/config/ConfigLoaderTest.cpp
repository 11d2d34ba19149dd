#include "config/ConfigLoader.h"
#include "ConfigFixture.h"
#include "ScopedProcessState.h"

#include "BridgeHostName.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace fixture;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct BioText {
    explicit BioText(std::string content)
        : text(std::move(content)), bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())))
    {
    }
    ~BioText() { BIO_free(bio); }
    std::string text;
    BIO* bio;
};

std::string publicPemOf(const std::string& privatePem)
{
    BioText in(privatePem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in.bio, nullptr, nullptr, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

class ConfigLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveSigningKey())
            GTEST_SKIP() << "needs the development signing key";
        std::memset(&record, 0, sizeof record);
    }
    TempDir dir;
    ConfigRecord record;
};

// The development tool's output loads into the record it describes.
TEST_F(ConfigLoader, LoadsConfigurationMadeByDevTool)
{
    const std::string command = std::string("bash ") + KV_SOURCE_DIR + "/tools/make-dev-config --build-dir " +
                                KV_BUILD_DIR + " " + dir.path() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    ::testing::internal::CaptureStdout();
    const bool loaded = loadConfigFileAt(dir.file("keyvale-portmere.cfg"), record, false);
    ASSERT_TRUE(loaded) << ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(std::string(record.whitelistKey), publicPemOf(readFile(dir.file("whitelist-signing-key.pem"))));
    const std::string ca = readFile(dir.file("dev-ca.pem"));
    EXPECT_EQ(std::string(record.serverCertChain), std::string(record.serverCert) + "\n" + ca);

    BioText certText(record.serverCert);
    X509* cert = PEM_read_bio_X509(certText.bio, nullptr, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_host(cert, bridgeHostName, 0, 0, nullptr), 1);
    BioText keyText(record.serverKey);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText.bio, nullptr, nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);

    BioText caText(ca);
    X509* caCert = PEM_read_bio_X509(caText.bio, nullptr, nullptr, nullptr);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, caCert);
    X509_STORE_CTX* verify = X509_STORE_CTX_new();
    X509_STORE_CTX_init(verify, store, cert, nullptr);
    EXPECT_EQ(X509_verify_cert(verify), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify));
    X509_STORE_CTX_free(verify);
    X509_STORE_free(store);
    X509_free(caCert);
    EVP_PKEY_free(key);
    X509_free(cert);
}

TEST_F(ConfigLoader, ReadsFromConfigDirectory)
{
    dir.write("keyvale-portmere.cfg", configText(fieldDocumentJson(Fields())));
    EnvironmentVariable programFiles("PROGRAMFILES", nullptr);
    WorkingDirectory cwd(dir.path());
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(loadConfig(record));
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(record.serverCert, Fields().serverCert.c_str());
}

TEST_F(ConfigLoader, FailureReturnsFalseOrExitsWithOne)
{
    dir.write("keyvale-portmere.cfg", "1\nno signature");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(loadConfigFileAt(dir.file("keyvale-portmere.cfg"), record, false));
    EXPECT_FALSE(loadConfigFileAt(dir.file("missing/keyvale-portmere.cfg"), record, false));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to validate the configuration file signature.Unable to read the configuration file.");
    EXPECT_EXIT(loadConfigFileAt(dir.file("keyvale-portmere.cfg"), record, true), ::testing::ExitedWithCode(1), "");
    WorkingDirectory cwd(dir.path());
    EXPECT_EXIT(loadConfigOrExit(record), ::testing::ExitedWithCode(1), "");
}

}  // namespace
