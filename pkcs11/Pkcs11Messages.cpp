/*
 * Turns the last PKCS#11 return value, held in rv, into a text to append after another message;
 * each text starts with " - ". Codes missing from the table get a generic text.
 */
#include "Pkcs11Wrapper.h"

#include <map>

const std::string& Pkcs11Wrapper::errorMessage() {
    static const std::map<CK_RV, std::string> texts = {
        {CKR_OK, " - Successful Operation."},
        {CKR_SLOT_ID_INVALID, " - Unable to find the requested device."},
        {CKR_FUNCTION_FAILED, " - The requested operation has failed."},
        {CKR_ARGUMENTS_BAD, " - Bad Input Arguments."},
        {CKR_MECHANISM_PARAM_INVALID, " - The required mechanism parameters are missing or invalid."},
        {CKR_PIN_INCORRECT, " - You entered an incorrect PIN/PUK."},
        {CKR_PIN_INVALID, " - The given PIN does not comply with the current PIN policy."},
        {CKR_PIN_LEN_RANGE, " - The given PIN length does not comply with the current PIN policy."},
        {CKR_PIN_LOCKED, " - The given PIN was locked. You have to unblock PIN."},
        {CKR_SESSION_READ_ONLY_EXISTS, " - The session was already opened."},
        {CKR_USER_ALREADY_LOGGED_IN, " - The user is already logged in."},
        {CKR_USER_NOT_LOGGED_IN, " - The user is not logged in."},
        {CKR_USER_PIN_NOT_INITIALIZED, " - PIN must be initialized."},
    };
    const auto text = texts.find(rv);
    // The text is copied into the member message and returned by reference, so it stays valid only
    // until the next call overwrites it.
    message = text != texts.end() ? text->second : " - PKCS#11 Error.";
    return message;
}
