/*
 * Binds each "kvtoken" request processor to the connection's KVTokenContext. A processor checks
 * the arguments it needs in the JSON data, calls the one matching context operation, and turns the
 * returned result object into a JSON reply. Every reply carries returnCode and returnMessage from
 * that operation's own result, and operations with a text result add it under a processor-specific
 * member. A missing or mistyped argument returns an integration error before the context is
 * touched, so no device operation starts.
 */
#include "KVTokenProcessors.h"

#include "KVTokenContext.h"

namespace {

// This is an unchecked downcast: the Context handed to every processor here must be a
// KVTokenContext, or the behaviour is undefined.
KVTokenContext& tokenContext(Context* context) { return *static_cast<KVTokenContext*>(context); }

json::Object statusReply(const KVTokenResult& result) {
    json::Object reply;
    // The code is cast explicitly to int, so the JSON value is built from an int.
    reply["returnCode"] = json::Value(static_cast<int>(result.returnCode));
    reply["returnMessage"] = result.returnMessage;
    return reply;
}

json::Object valueReply(const KVTokenResult& result, const char* member) {
    json::Object reply = statusReply(result);
    // Every text result uses the same value field; member gives its name in the reply, for example
    // "otp" or "propertyValue".
    reply[member] = result.value;
    return reply;
}

json::Object pairingReply(const KVTokenPairingResult& result) {
    json::Object reply = statusReply(result);
    reply["status"] = json::Value(static_cast<int>(result.pairing.status));
    return reply;
}

json::Object stringArgError(const char* name) {
    return Processor::integrationError(Processor::argumentError(name, "string"));
}

json::Object intArgError(const char* name) {
    return Processor::integrationError(Processor::argumentError(name, "int"));
}

// The low 16 bits of an integer argument.
uint16_t low16(const json::Value& value) { return static_cast<uint16_t>(static_cast<int32_t>(value.ToInt()) & 0xFFFF); }

}  // namespace

json::Object KVTokenProcessorInitializeKeyvale::process(json::Value data, Context* context) {
    if (!hasStringArg(data, "keyvaleSerial"))
        return stringArgError("keyvaleSerial");
    return statusReply(tokenContext(context).initialize(data["keyvaleSerial"].ToString()));
}

json::Object KVTokenProcessorGetKeyvaleList::process(json::Value, Context* context) {
    const KVTokenListResult result = tokenContext(context).getDeviceList();
    json::Array devices;
    // The devices map is ordered by serial, so the array lists devices in ascending serial order.
    for (const auto& device : result.devices) {
        json::Object entry;
        entry["keyvaleSerial"] = device.first;
        entry["deviceName"] = device.second;
        devices.push_back(std::move(entry));
    }
    json::Object reply = statusReply(result);
    reply["devices"] = std::move(devices);
    return reply;
}

json::Object KVTokenProcessorGetKeyvaleProperty::process(json::Value data, Context* context) {
    if (!hasIntArg(data, "propertyId"))
        return intArgError("propertyId");
    // The id is masked, not range-checked: propertyId 65537 becomes 1 and -1 becomes 65535.
    return valueReply(tokenContext(context).getProperty(low16(data["propertyId"])), "propertyValue");
}

json::Object KVTokenProcessorSetKeyvaleLang::process(json::Value data, Context* context) {
    if (!hasIntArg(data, "langId"))
        return intArgError("langId");
    return statusReply(tokenContext(context).setLanguage(low16(data["langId"])));
}

json::Object KVTokenProcessorGenerateRO_OTP::process(json::Value data, Context* context) {
    if (!hasIntArg(data, "cryptoAppIndex"))
        return intArgError("cryptoAppIndex");
    return valueReply(tokenContext(context).generateResponseOnlyOTP(low16(data["cryptoAppIndex"])), "otp");
}

json::Object KVTokenProcessorGetTimeChallenge::process(json::Value, Context* context) {
    return valueReply(tokenContext(context).getTimeChallenge(), "timeChallenge");
}

json::Object KVTokenProcessorGetPinUnlockChallenge::process(json::Value, Context* context) {
    return valueReply(tokenContext(context).getPinUnlockChallenge(), "pinUnlockChallenge");
}

json::Object KVTokenProcessorSetPinUnlockResponse::process(json::Value data, Context* context) {
    if (!hasStringArg(data, "unlockResponse"))
        return stringArgError("unlockResponse");
    return statusReply(tokenContext(context).setPinUnlockResponse(data["unlockResponse"].ToString()));
}

json::Object KVTokenProcessorInitiatePinChange::process(json::Value, Context* context) {
    return statusReply(tokenContext(context).initiatePinChange());
}

json::Object KVTokenProcessorTransmitRequestMessage::process(json::Value data, Context* context) {
    if (!hasStringArg(data, "requestMessage"))
        return stringArgError("requestMessage");
    return valueReply(tokenContext(context).transmitRequestMessage(data["requestMessage"].ToString()),
                      "responseMessage");
}

json::Object KVTokenProcessorParseResponseMessage::process(json::Value data, Context* context) {
    // responseMessage is checked first, so when both arguments are missing the error names
    // responseMessage.
    if (!hasStringArg(data, "responseMessage"))
        return stringArgError("responseMessage");
    if (!hasStringArg(data, "requestMessage"))
        return stringArgError("requestMessage");
    // The arguments follow parseResponseMessage's order: the response first, then the request it
    // is checked against.
    const KVTokenParseResult result = tokenContext(context).parseResponseMessage(
        data["responseMessage"].ToString(), data["requestMessage"].ToString());
    json::Object reply = statusReply(result);
    reply["functionId"] = json::Value(static_cast<int>(result.functionId));
    reply["messageSignature"] = result.messageSignature;
    return reply;
}

json::Object KVTokenProcessorTollanInitializePairing::process(json::Value, Context* context) {
    const KVTokenPairingResult result = tokenContext(context).tollanInitializePairing();
    json::Object reply = pairingReply(result);
    // Only the initialize reply carries passCode; the finalize and remove replies carry status
    // alone.
    reply["passCode"] = result.pairing.passCode;
    return reply;
}

json::Object KVTokenProcessorTollanFinalizePairing::process(json::Value, Context* context) {
    return pairingReply(tokenContext(context).tollanFinalizePairing());
}

json::Object KVTokenProcessorTollanRemovePairings::process(json::Value, Context* context) {
    return pairingReply(tokenContext(context).tollanRemovePairings());
}

json::Object KVTokenProcessorAbort::process(json::Value data, Context* context) {
    if (!hasStringArg(data, "keyvaleSerial"))
        return stringArgError("keyvaleSerial");
    // The serial is taken from the request data, not from the context's chosen token.
    return statusReply(tokenContext(context).abortToken(data["keyvaleSerial"].ToString()));
}
