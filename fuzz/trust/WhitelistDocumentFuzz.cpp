// The whitelist document reader: the input is the payload of a document the origin serves,
// signed here so it passes the signature check, and read through a fresh whitelist. Its
// patterns reach the pattern matcher too. Property: the answer is one of the access values.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "RsaJwsSigner.h"
#include "trust/Whitelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RsaJwsSigner signer;
    const std::string document = signer.sign(std::string(reinterpret_cast<const char*>(data), size));
    const auto start = std::chrono::system_clock::now();
    Whitelist whitelist([start] { return start; },
                        [&document](const std::string&, const std::string&) {
                            return std::optional<Whitelist::Download>(Whitelist::Download{true, document, ""});
                        },
                        {"https:\\/\\/excluded\\.test"});
    if (!whitelist.LoadPublicKey(signer.publicPem())) std::abort();
    for (const char* api : {"screader.list", "kvkey.sign"}) {
        const int access = whitelist.Check("https://a.test", api);
        if (access != WhitelistAccessNone && access != WhitelistAccessTlsOnly && access != WhitelistAccessAll)
            std::abort();
    }
    return 0;
}
