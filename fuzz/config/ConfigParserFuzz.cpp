// The configuration file parser, base64Decode and the field cipher's input checks on arbitrary
// text. The first byte picks the entry: 0 base64Decode, 1 and 2 one field (plain and white-box
// key), 3 a whole configuration file whose content is the rest of the input, signed here.
// Properties: a decoded length never exceeds three quarters of the text; each entry writes only
// within the buffer its contract sizes (an exact heap buffer, so AddressSanitizer sees a byte
// more).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "config/Base64.h"
#include "config/ConfigErrors.h"
#include "config/ConfigParser.h"
#include "config/FieldCipher.h"

namespace {

// The text up to its first NUL, as the C-string entries see it.
std::string cText(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    return std::string(text, strnlen(text, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text = cText(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            std::vector<std::uint8_t> out(std::max<std::size_t>(text.size(), 1));
            std::size_t length = 0;
            const int result = base64Decode(text.c_str(), out.data(), &length);
            if ((result != 0 && length != 0) || length > text.size() / 4 * 3) std::abort();
            break;
        }
        case 1:
        case 2: {
            std::vector<char> out(text.size() + 1);
            try {
                decryptConfigField(text, data[0] % 4 == 2, out.data());
            } catch (const MalformedConfigError&) {
            }
            break;
        }
        default: {
            const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
            isValidConfigText(fixture::signedFile(content));
            break;
        }
    }
    return 0;
}
