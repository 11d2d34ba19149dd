/*
 * Builds and sends the EMV-CAP generation commands. Each mode runs its arguments through the
 * data-object builders, which rewrite them in place into hex objects, and returns the code of the
 * first builder that fails. On success the encoded objects are joined in a fixed order and handed
 * to sendEmvCapCommand, which wraps the exchange in a transaction and parses the card's reply.
 */
#include "EmvCapObjects.h"
#include "ReaderStatus.h"
#include "SCReaderConnection.h"
#include "TextConversions.h"

namespace {

// A result with only the status code set; every other field keeps its default.
SCReaderResult failed(int32_t code) {
    SCReaderResult result;
    result.code = code;
    return result;
}

constexpr size_t MaxTdsFields = 10;

}  // namespace

SCReaderResult SCReaderConnection::sendEmvCapCommand(const std::string& header, const std::string& data) {
    // The guard's destructor runs after parseEmvCapReply has returned, so the transaction ends
    // once the reply is parsed.
    TransactionGuard guard(*this);
    if (!guard.began)
        return failed(readerstatus::NoCardConnection);
    return parseEmvCapReply(transmit(header + lengthHex(data) + data));
}

SCReaderResult SCReaderConnection::genEMVCAPMode1(std::string challenge, std::string amount,
                                                  std::string currency, std::string language) {
    int32_t code;
    // The || chain stops at the first failing builder, leaving later arguments unencoded, and code
    // holds that failure.
    if ((code = challengeObject(challenge)) != readerstatus::Success ||
        (code = amountObject(amount)) != readerstatus::Success ||
        (code = currencyObject(currency)) != readerstatus::Success ||
        (code = languageObject(language)) != readerstatus::Success)
        return failed(code);
    return sendEmvCapCommand("80120201", challenge + amount + currency + language);
}

SCReaderResult SCReaderConnection::genEMVCAPMode2(std::string language) {
    const int32_t code = languageObject(language);
    if (code != readerstatus::Success)
        return failed(code);
    return sendEmvCapCommand("80120301", language);
}

SCReaderResult SCReaderConnection::genEMVCAPMode2TDS(std::vector<std::string> dataFields, std::string language) {
    // The field count is checked before the language, so an empty or oversized list is reported
    // even when the language is also bad.
    if (dataFields.empty())
        return failed(readerstatus::DataFieldEmpty);
    if (dataFields.size() > MaxTdsFields)
        return failed(readerstatus::TooManyTdsFields);
    int32_t code = languageObject(language);
    if (code != readerstatus::Success)
        return failed(code);
    std::string fields;
    if ((code = transactionDataObject(dataFields, fields)) != readerstatus::Success)
        return failed(code);
    return sendEmvCapCommand("80120401", fields + language);
}

SCReaderResult SCReaderConnection::genEMVCAPMode3(std::string challenge, std::string language) {
    int32_t code;
    if ((code = challengeObject(challenge)) != readerstatus::Success ||
        (code = languageObject(language)) != readerstatus::Success)
        return failed(code);
    return sendEmvCapCommand("80120501", challenge + language);
}

SCReaderResult SCReaderConnection::genEMVCAPModeFT(std::string hiddenData, std::string visibleData,
                                                   std::string language) {
    int32_t code;
    // Hidden text may be empty and then adds nothing, while visible text must meet the minimum
    // length.
    if ((code = freeTextObject(hiddenData, "C3")) != readerstatus::Success ||
        (code = freeTextObject(visibleData, "C4")) != readerstatus::Success ||
        (code = languageObject(language)) != readerstatus::Success)
        return failed(code);
    return sendEmvCapCommand("80120601", hiddenData + visibleData + language);
}
