/*
 * Decodes strict Base64 with OpenSSL's base64 BIO filter. It first checks the text's form itself
 * and works out the exact decoded length, so any read from the filter that is shorter or longer
 * counts as failure.
 */
#include "config/Base64.h"

#include <cstring>
#include <limits>
#include <openssl/bio.h>
#include <openssl/evp.h>

namespace {

bool isAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Padding only at the end, at most two, and whole quartets.
bool isCanonicalForm(const char* text, std::size_t length)
{
    // "QQ==" passes, with length 4 and two pads; "QQ=" fails on its length, and "Q=QQ" fails
    // because an inner '=' is not in the alphabet.
    if (length % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < length && text[length - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < length - padding; ++i)
        if (!isAlphabet(text[i]))
            return false;
    return true;
}

}  // namespace

int base64Decode(const char* text, std::uint8_t* out, std::size_t* outLength)
{
    *outLength = 0;
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return 0;
    if (!isCanonicalForm(text, length) || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return base64DoesNotDecode;
    // Each quartet gives 3 bytes, less one per pad: "QQ==" gives 4/4*3-2 = 1.
    std::size_t expected = length / 4 * 3;
    if (text[length - 1] == '=')
        --expected;
    if (text[length - 2] == '=')
        --expected;
    // The NUL is written before decoding. For a nonempty text, expected+1 never exceeds
    // strlen(text), since 3n+1 <= 4n, so the documented buffer size has room for it.
    out[expected] = 0;

    BIO* source = BIO_new_mem_buf(text, static_cast<int>(length));
    BIO* decoder = BIO_new(BIO_f_base64());
    if (source == nullptr || decoder == nullptr) {
        BIO_free(source);
        BIO_free(decoder);
        return base64DoesNotDecode;
    }
    // This flag makes the filter accept the whole input on one line with no newline.
    BIO_set_flags(decoder, BIO_FLAGS_BASE64_NO_NL);
    BIO_push(decoder, source);
    // Asking for up to length bytes is more than expected, so a count other than expected means
    // the filter rejected or lost data.
    const int count = BIO_read(decoder, out, static_cast<int>(length));
    BIO_free_all(decoder);
    if (count < 0 || static_cast<std::size_t>(count) != expected)
        return base64DoesNotDecode;
    *outLength = expected;
    return 0;
}
