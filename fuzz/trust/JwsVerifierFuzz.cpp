// The JWS compact parser. The first byte picks the form of the rest: 0 a compact document as
// it came, 1 a payload that is signed here first. Property: a document signed with the key
// gives back its payload unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RsaJwsSigner.h"
#include "trust/JwsVerifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RsaJwsSigner signer;
    static JwsVerifier verifier(signer.publicPem());
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        verifier.verify(rest);
    } else if (verifier.verify(signer.sign(rest)) != rest) {
        std::abort();
    }
    return 0;
}
