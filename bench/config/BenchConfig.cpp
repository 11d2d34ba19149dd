// Times the white-box field decryption and the whole configuration load
// against OpenSSL's AES-128-CTR and ECDSA verification of the same data.
#include "config/Base64.h"
#include "config/ConfigLoader.h"
#include "utils/wbc/WhiteBoxCtr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Median seconds of one call over `runs` runs.
double median(int runs, const std::function<void()>& call)
{
    // Times each call separately and returns the middle value after sorting; with the odd run
    // counts used below, 31 and 301, that is the exact median, e.g. the 16th of 31.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A ratio above 1 means the first measurement took longer than its baseline.
void report(const char* name, double seconds, const char* baseline, double baseSeconds)
{
    std::printf("%-34s %10.3f ms   %-30s %10.4f ms   ratio %8.1f\n", name, seconds * 1e3, baseline, baseSeconds * 1e3,
                seconds / baseSeconds);
}

}  // namespace

int main()
{
    // Without a readable signing key under KV_KEY_MATERIAL, the program exits with status 1 before
    // measuring anything.
    const std::string signingKey = std::string(KV_KEY_MATERIAL) + "/config-signing-key.pem";
    if (::access(signingKey.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "bench_config needs the development key material of a build\n");
        return 1;
    }

    // White-box CTR of a 2 KiB field against OpenSSL with the same key.
    std::vector<std::uint8_t> in(2048);
    std::vector<std::uint8_t> out(2048);
    std::uint8_t counter[16];
    // Random plaintext and counter; the CTR keystream does not depend on the data, so any content
    // takes the same time.
    RAND_bytes(in.data(), static_cast<int>(in.size()));
    RAND_bytes(counter, sizeof counter);
    std::uint8_t key[16];
    {
        // The key file holds hex text and each pair of characters becomes one byte, e.g. text
        // starting "1f" gives key[0] = 0x1f, so the first 32 characters fill the 16 bytes.
        std::ifstream hex(std::string(KV_KEY_MATERIAL) + "/whitebox-key.hex");
        std::string text;
        hex >> text;
        for (int i = 0; i < 16; ++i)
            key[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * static_cast<std::size_t>(i), 2), nullptr, 16));
    }
    const double whiteBox = median(31, [&] {
        whiteBoxCtrDecrypt(in.data(), counter, out.data(), static_cast<std::uint32_t>(in.size()));
    });
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // AES in CTR mode encrypts and decrypts alike, so EncryptUpdate matches the white-box
    // decryption; the context is re-initialised with key and counter in each run, so every run
    // includes key setup and starts from the same counter.
    const double aes = median(301, [&] {
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, counter);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    });
    EVP_CIPHER_CTX_free(ctx);

    // Whole load of a development configuration against its ECDSA verification.
    char dir[] = "/tmp/bench-config-XXXXXX";
    // mkdtemp replaces the XXXXXX in dir in place, so afterwards dir holds the created folder's
    // path.
    if (::mkdtemp(dir) == nullptr)
        return 1;
    const std::string make = std::string("bash ") + KV_SOURCE_DIR + "/tools/make-dev-config --build-dir " +
                             KV_BUILD_DIR + " " + dir + " >/dev/null";
    if (std::system(make.c_str()) != 0)
        return 1;
    const std::string path = std::string(dir) + "/keyvale-portmere.cfg";
    const std::string text = readFile(path);
    // The file's last line is the base64 signature and everything before that newline is the
    // signed content; for "a\nb\nSIG" the content is "a\nb" and the signature text is "SIG".
    const std::string content = text.substr(0, text.rfind('\n'));
    const std::string signatureText = text.substr(text.rfind('\n') + 1);
    // Decoded base64 is shorter than its text, so one byte per character plus one is enough room.
    std::vector<std::uint8_t> signature(signatureText.size() + 1);
    std::size_t signatureLength = 0;
    base64Decode(signatureText.c_str(), signature.data(), &signatureLength);

    ConfigRecord record;
    bool allLoaded = true;
    const double load = median(31, [&] {
        // Each run starts from a zeroed record; the load call sits left of && so it still runs
        // after an earlier failure, and a single failure keeps allLoaded false.
        std::memset(&record, 0, sizeof record);
        allLoaded = loadConfigFileAt(path, record, false) && allLoaded;
    });
    FILE* keyFile = std::fopen(signingKey.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    std::fclose(keyFile);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool allVerified = true;
    const double verify = median(301, [&] {
        EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey);
        allVerified = EVP_DigestVerify(md, signature.data(), signatureLength,
                                       reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1 &&
                      allVerified;
    });
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    // The folder is removed before the results are checked, so a failed load or verify still
    // removes it.
    std::system((std::string("rm -rf ") + dir).c_str());
    if (!allLoaded || !allVerified) {
        std::fprintf(stderr, "bench_config: the configuration did not load or verify\n");
        return 1;
    }

    std::printf("median of repeated runs\n");
    report("whiteBoxCtrDecrypt 2 KiB", whiteBox, "OpenSSL AES-128-CTR 2 KiB", aes);
    report("configuration load (whole file)", load, "OpenSSL ECDSA P-256 verify", verify);
    // The goal is checked against the median whole-file load, 0.020 s.
    std::printf("configuration load goal: under 20 ms: %s\n", load < 0.020 ? "met" : "missed");
    return 0;
}
