/*
 * Checks and decodes a configuration file into a ConfigRecord. The last line is a signature over
 * everything before it. The second nonempty content line is a Base64 JSON document whose fields
 * are decrypted by decryptConfigField and copied into fixed-size arrays of the record. Each
 * plaintext sits in a SecretBuffer, and all sizes are checked before the first copy. Any exception
 * after the signature check becomes a printed message and false.
 */
#include "config/ConfigParser.h"

#include "config/Base64.h"
#include "config/ConfigErrors.h"
#include "config/ConfigSignature.h"
#include "config/FieldCipher.h"
#include "config/SecretBuffer.h"
#include "core/json/Json.h"
#include "platform/console/ConsoleMessage.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <openssl/crypto.h>
#include <vector>

namespace {

std::vector<std::string> nonEmptyLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start runs up to the size inclusive, so the text after the last newline is kept; empty lines
    // are dropped, and "a\n\nb" gives "a" and "b".
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        if (end > start)
            lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

json::Value readFieldDocument(const std::string& line)
{
    // The decoded bytes never outnumber the line's characters, and the extra byte holds the NUL
    // that base64Decode writes, so chars() reads as the decoded text.
    SecretBuffer decoded(line.size() + 1);
    std::size_t length = 0;
    if (base64Decode(line.c_str(), decoded.data(), &length) != 0)
        throw MalformedConfigError("field document does not decode");
    return json::Deserialize(std::string(decoded.chars()));
}

const std::string& requireString(const json::Value& value)
{
    if (value.GetType() != json::StringVal)
        throw MalformedConfigError("field is not a string");
    return value.ToString();
}

// One decrypted field: its plaintext, NUL-terminated, wiped when released.
struct PlainField {
    // The buffer is one byte longer than the Base64 text, and length is measured up to the first
    // NUL of the decrypted output.
    PlainField(const std::string& base64Text, bool whiteBox) : buffer(base64Text.size() + 1)
    {
        decryptConfigField(base64Text, whiteBox, buffer.chars());
        length = std::strlen(buffer.chars());
    }
    SecretBuffer buffer;
    std::size_t length = 0;
};

void requireFits(std::size_t length, std::size_t width)
{
    // width - 1 leaves room for the terminator, so a 64-byte array takes at most 63 characters.
    if (length > width - 1)
        throw MalformedConfigError("field does not fit");
}

template <std::size_t Width>
void copyText(char (&target)[Width], const PlainField& field)
{
    std::memcpy(target, field.buffer.chars(), field.length);
    target[field.length] = '\0';
}

void decryptFields(const json::Value& document, ConfigRecord& record)
{
    if (document.GetType() != json::ObjectVal || !document.HasKey("1") || !document.HasKey("2") ||
        !document.HasKey("3"))
        throw MalformedConfigError("field document lacks a member");
    const json::Value& server = document["1"];
    const json::Value& chain = document["2"];
    if (server.GetType() != json::ArrayVal || server.size() < 2 || chain.GetType() != json::ArrayVal)
        throw MalformedConfigError("field has the wrong type");

    // Only the server key is decrypted with whiteBox true.
    const PlainField whitelistKey(requireString(document["3"]), false);
    const PlainField serverKey(requireString(server[std::size_t{0}]), true);
    const PlainField serverCert(requireString(server[std::size_t{1}]), false);
    std::vector<PlainField> chainCerts;
    chainCerts.reserve(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i)
        chainCerts.emplace_back(requireString(chain[i]), false);

    // The chain is the server certificate followed by each chain certificate after a newline;
    // lengths 10, 20 and 30 give 10+21+31 = 62 characters.
    std::size_t chainLength = serverCert.length;
    for (const PlainField& cert : chainCerts)
        chainLength += 1 + cert.length;
    // Every check comes before the first copy, so a field that does not fit leaves all record
    // fields unchanged.
    requireFits(whitelistKey.length, sizeof record.whitelistKey);
    requireFits(serverKey.length, sizeof record.serverKey);
    requireFits(serverCert.length, sizeof record.serverCert);
    requireFits(chainLength, sizeof record.serverCertChain);

    copyText(record.whitelistKey, whitelistKey);
    copyText(record.serverKey, serverKey);
    copyText(record.serverCert, serverCert);
    char* at = record.serverCertChain;
    std::memcpy(at, serverCert.buffer.chars(), serverCert.length);
    at += serverCert.length;
    for (const PlainField& cert : chainCerts) {
        *at++ = '\n';
        std::memcpy(at, cert.buffer.chars(), cert.length);
        at += cert.length;
    }
    *at = '\0';
}

}  // namespace

bool parseConfig(std::string text, ConfigRecord& record)
{
    // Carriage returns are removed everywhere first, so the signature is checked over the text
    // with LF line ends only.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    // The signature is the text after the last newline: "a\nb\nSIG" gives the content "a\nb" and
    // the signature "SIG", and a file ending in a newline has an empty signature.
    const std::size_t lastLineEnd = text.rfind('\n');
    if (lastLineEnd == std::string::npos) {
        platform::console::writeOutput("Unable to split the content of the configuration file and its signature.");
        return false;
    }
    const std::string content = text.substr(0, lastLineEnd);
    if (!verifyConfigSignature(content, text.substr(lastLineEnd + 1)))
        return false;

    try {
        const std::vector<std::string> lines = nonEmptyLines(content);
        // Only the second nonempty line is decoded; the others matter only for the signature.
        if (lines.size() < 2)
            throw MalformedConfigError("fewer than two content lines");
        decryptFields(readFieldDocument(lines[1]), record);
    } catch (const std::exception&) {
        platform::console::writeOutput("Error processing config file.");
        return false;
    }
    return true;
}

bool isValidConfigText(std::string text)
{
    // The scratch record is zeroed before parsing and wiped with OPENSSL_cleanse afterwards, which
    // the compiler does not drop the way it may drop a final memset.
    ConfigRecord scratch;
    std::memset(&scratch, 0, sizeof scratch);
    const bool valid = parseConfig(std::move(text), scratch);
    OPENSSL_cleanse(&scratch, sizeof scratch);
    return valid;
}
