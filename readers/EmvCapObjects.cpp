/*
 * Turns inputs for EMV-CAP commands into hex-encoded data objects and reads values back out of a
 * card's reply. Each builder checks one input, returns a readerstatus code, and only on success
 * overwrites its argument with tag, length and value in hex. parseEmvCapReply checks the trailing
 * status word and pulls the C1 and CA values out through tagValue.
 */
#include "EmvCapObjects.h"

#include "ReaderStatus.h"
#include "TextConversions.h"

#include <cctype>

namespace {

// A digit-only value right-aligned into the zero tail of templateHex; maxDigits must not exceed
// the number of trailing zeros, or the replace would overwrite the tag and length.
struct NumericObject {
    size_t maxDigits;
    int32_t emptyCode;
    int32_t tooLongCode;
    int32_t invalidCode;
    const char* templateHex;
};

int32_t numericObject(std::string& text, const NumericObject& spec) {
    if (text.empty() || text == "null")
        return spec.emptyCode;
    if (text.size() > spec.maxDigits)
        return spec.tooLongCode;
    if (!isDigits(text))
        return spec.invalidCode;
    std::string object = spec.templateHex;
    // The digits replace the template's last text.size() characters, so a shorter value keeps
    // leading zeros. Example: amount "1500" with "9F0206000000000000" gives "9F0206000000001500".
    object.replace(object.size() - text.size(), text.size(), text);
    text = std::move(object);
    return readerstatus::Success;
}

constexpr size_t MaxTdsFieldDigits = 16;
constexpr size_t MaxFreeTextBytes = 100;
constexpr size_t MinVisibleTextBytes = 10;

}  // namespace

int32_t challengeObject(std::string& challenge) {
    return numericObject(challenge, {8, readerstatus::ChallengeEmpty, readerstatus::ChallengeTooLong,
                                     readerstatus::ChallengeInvalid, "9F370400000000"});
}

int32_t amountObject(std::string& amount) {
    return numericObject(amount, {12, readerstatus::AmountEmpty, readerstatus::AmountTooLong,
                                  readerstatus::AmountInvalid, "9F0206000000000000"});
}

int32_t currencyObject(std::string& currency) {
    return numericObject(currency, {4, readerstatus::CurrencyEmpty, readerstatus::CurrencyTooLong,
                                    readerstatus::CurrencyInvalid, "5F2A020000"});
}

int32_t languageObject(std::string& language) {
    // An empty language is accepted and left empty, so the command carries no language object.
    if (language.empty())
        return readerstatus::Success;
    if (language.size() != 2)
        return readerstatus::LanguageLength;
    for (char& c : language) {
        // Letters are lowered in place before the check, so "EN" becomes "en" and is encoded as
        // "5F2D02" plus the hex of bytes 0x65 0x6E. A non-letter returns with earlier characters
        // already lowered.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c < 'a' || c > 'z')
            return readerstatus::LanguageInvalid;
    }
    language = "5F2D02" + bytesToHex(reinterpret_cast<const uint8_t*>(language.data()), language.size());
    return readerstatus::Success;
}

int32_t freeTextObject(std::string& text, const std::string& tag) {
    // The limits count UTF-8 bytes before conversion to Windows-1252. Any tag other than "C3" gets
    // the visible-text rules.
    if (tag == "C3") {
        if (text.empty())
            return readerstatus::Success;
        if (text.size() > MaxFreeTextBytes)
            return readerstatus::HiddenTextTooLong;
    } else {
        if (text.size() < MinVisibleTextBytes)
            return readerstatus::VisibleTextTooShort;
        if (text.size() > MaxFreeTextBytes)
            return readerstatus::VisibleTextTooLong;
    }
    const std::string bytes = wideToWindows1252(utf8ToWide(text));
    const std::string value = bytesToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    text = tag + lengthHex(value) + value;
    return readerstatus::Success;
}

int32_t transactionDataObject(const std::vector<std::string>& dataFields, std::string& object) {
    std::string joined;
    for (const std::string& field : dataFields) {
        if (field.empty())
            return readerstatus::DataFieldEmpty;
        if (field.size() > MaxTdsFieldDigits)
            return readerstatus::DataFieldTooLong;
        if (!isDigits(field))
            return readerstatus::DataFieldInvalid;
        // Fields are joined with an F between them, and an F is added when the digit count is odd,
        // so the value fills whole bytes. Example: {"12","345"} gives "12F345"; {"1","2"} gives
        // "1F2F".
        if (!joined.empty())
            joined += 'F';
        joined += field;
    }
    if (joined.size() % 2 != 0)
        joined += 'F';
    object = "C2" + lengthHex(joined) + joined;
    return readerstatus::Success;
}

int32_t tagValue(const std::string& tag, const std::string& reply, std::string& value) {
    value.clear();
    if (reply.size() < 4)
        return readerstatus::Success;
    const size_t dataEnd = reply.size() - 4;
    // Only even offsets before the last 4 hex digits (the status word) are tried. Example:
    // "C10212349000" gives dataEnd 8, a match at 0, length byte 02 and value "1234".
    for (size_t at = 0; at + tag.size() <= dataEnd; at += 2) {
        if (reply.compare(at, tag.size(), tag) != 0)
            continue;
        const size_t lengthAt = at + tag.size();
        if (lengthAt + 2 > dataEnd)
            return readerstatus::CommandFailed;
        const Bytes length = hexToBytes(reply.substr(lengthAt, 2));
        if (length.empty())
            return readerstatus::CommandFailed;
        const size_t valueDigits = size_t{length[0]} * 2;
        if (lengthAt + 2 + valueDigits > dataEnd)
            return readerstatus::CommandFailed;
        value = reply.substr(lengthAt + 2, valueDigits);
        return readerstatus::Success;
    }
    return readerstatus::Success;
}

SCReaderResult parseEmvCapReply(const std::string& reply) {
    SCReaderResult result;
    if (reply.size() < 4) {
        result.code = readerstatus::CommandFailed;
        return result;
    }
    result.resultCode = reply.substr(reply.size() - 4);
    if (result.resultCode != "9000") {
        // The status word stays in resultCode, where statusMessage appends it for
        // CardCommandFailed.
        result.code = result.resultCode == "69F0" ? readerstatus::Canceled : readerstatus::CardCommandFailed;
        return result;
    }
    std::string secureCode;
    std::string additional;
    if ((result.code = tagValue("C1", reply, secureCode)) != readerstatus::Success ||
        (result.code = tagValue("CA", reply, additional)) != readerstatus::Success)
        return result;
    const size_t firstNonZero = secureCode.find_first_not_of('0');
    // Leading zeros are dropped, and an all-zero or absent code gives empty text. Example:
    // "00012345" gives "12345".
    result.secureCode = firstNonZero == std::string::npos ? std::string() : secureCode.substr(firstNonZero);
    if (!additional.empty()) {
        const Bytes bytes = hexToBytes(additional);
        // The decoded bytes are used as text unchanged; hex that decodes to nothing gives the
        // placeholder text.
        result.additionalData =
            bytes.empty() ? std::string("[Unsupported encoding] ") : std::string(bytes.begin(), bytes.end());
    }
    return result;
}
