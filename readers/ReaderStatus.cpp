/*
 * Maps readerstatus codes to user text. statusMessages is indexed by the code, so its entries must
 * follow the numeric order of the readerstatus constants and number readerstatus::Count.
 * statusMessage adds the card's status word or the tries left for the codes that need them.
 */
#include "ReaderStatus.h"

namespace {

const char* const statusMessages[readerstatus::Count] = {
    "Success.",
    "Internal error.",
    "Command processing failed.",
    "",
    "Challenge too long.",
    "Invalid challenge characters.",
    "Amount too long.",
    "Invalid amount characters.",
    "Currency too long.",
    "Invalid currency characters.",
    "Data field too long.",
    "Empty challenge.",
    "Empty amount.",
    "",
    "Empty currency.",
    "Too many TDS fields.",
    "Empty data field.",
    "Invalid characters in data field.",
    "APDU command contains invalid characters.",
    "APDU length is invalid.",
    "Card command failed with error code:",
    "Unable to load parameters file.",
    "Unable to establish context, check PCSC driver.",
    "Unable to establish KEYVALE connection, check KEYVALE is plugged.",
    "Unable to establish smart card connection, check the smart card is present in the KEYVALE.",
    "Unable to select the card application.",
    "PIN change failed, number of tries left:",
    "PIN verify failed, number of tries left:",
    "Operation canceled.",
    "Operation timed out.",
    "Invalid Code Language length.",
    "Invalid characters in Code Language.",
    "Free Text hidden data too long.",
    "Free Text visible data too short.",
    "Free Text visible data too long.",
    "Transaction being processed, card is locked.",
    "",
    "The STX Method ID is not valid.",
    "Error in STX command/response sequence.",
    "The STX Structure data are not valid.",
};

}  // namespace

std::string statusMessage(const SCReaderResult& result) {
    const int32_t code = result.code;
    // A code outside the table gives empty text instead of reading past the table.
    if (code < 0 || code >= readerstatus::Count)
        return {};
    std::string text = statusMessages[code];
    if (code == readerstatus::CardCommandFailed)
        return text + " " + result.resultCode;
    // Only the last hex digit of the status word is appended as the tries left. Example:
    // resultCode "63C2" gives "PIN verify failed, number of tries left: 2"; an empty status word
    // leaves just the trailing blank.
    if (code == readerstatus::PinChangeFailed || code == readerstatus::PinVerifyFailed) {
        text += ' ';
        if (!result.resultCode.empty())
            text += result.resultCode.back();
    }
    return text;
}
