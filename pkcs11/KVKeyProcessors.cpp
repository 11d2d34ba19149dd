/*
 * Turns JSON requests into calls on the KVKey context, and turns the context's results back into
 * JSON replies. Each process method first checks the named request members with a Processor test.
 * At the first failure it answers with an integration error naming that member; otherwise it
 * passes the member strings to the matching context method. Every reply carries returnCode and
 * returnMessage, and the OTP, signature, device-list and PIN-status requests add one payload
 * member. The order in which members are validated often differs from the argument order of the
 * context call, which takes the PIN or PUK first and the device serial last.
 */
#include "KVKeyProcessors.h"

#include "KVKeyContext.h"

#include <initializer_list>

namespace {

// The cast is unchecked, so the Context handed to any processor here must really be a
// KVKeyContext; anything else is undefined behaviour.
KVKeyContext& keyContext(Context* context) { return *static_cast<KVKeyContext*>(context); }

using ArgumentTest = bool (*)(const json::Value&, const std::string&);

// The first member that fails the test, or null when all pass.
const char* firstFailing(const json::Value& data, ArgumentTest test, std::initializer_list<const char*> names) {
    // Names are tested in the order listed, so the error names the earliest listed failure: with
    // both pin and challenge missing, "pin" is reported.
    for (const char* name : names)
        if (!test(data, name))
            return name;
    return nullptr;
}

json::Object stringArgError(const char* name) {
    // The error text says the member must be a string, even where the test also accepts null.
    return Processor::integrationError(Processor::argumentError(name, "string"));
}

json::Object statusReply(const KVKeyResult& result) {
    json::Object reply;
    // The return code is stored as a plain integer.
    reply["returnCode"] = json::Value(static_cast<int>(result.returnCode));
    reply["returnMessage"] = result.returnMessage;
    return reply;
}

// The payload is added whatever the return code, so a failed call still yields the key, holding
// the result's value as the context left it.
json::Object replyWith(const KVKeyResult& result, const char* name, json::Value value) {
    json::Object reply = statusReply(result);
    reply[name] = value;
    return reply;
}

json::Object deviceJson(const KVKeyDevice& device) {
    json::Array applications;
    // Each application becomes one object with three members, in the order the device lists them.
    for (const KVKeyApplication& application : device.applications) {
        json::Object entry;
        entry["appName"] = application.name;
        entry["appSerial"] = application.serial;
        entry["appType"] = application.type;
        applications.push_back(entry);
    }
    json::Object object;
    object["deviceSerial"] = device.serial;
    object["applications"] = applications;
    return object;
}

}  // namespace

json::Object KVKeyProcessorGenerateOTPFromChallenge::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringArg,
                                           {"deviceSerial", "pin", "appSerial", "appName", "challenge"}))
        return stringArgError(failing);
    const KVKeyTextResult result = keyContext(context).generateOTPFromChallenge(
        data["pin"].ToString(), data["deviceSerial"].ToString(), data["appSerial"].ToString(),
        data["appName"].ToString(), data["challenge"].ToString());
    return replyWith(result, "otp", result.value);
}

json::Object KVKeyProcessorGenerateResponseOnlyOTP::process(json::Value data, Context* context) {
    if (const char* failing =
            firstFailing(data, Processor::hasStringArg, {"deviceSerial", "pin", "appSerial", "appName"}))
        return stringArgError(failing);
    const KVKeyTextResult result =
        keyContext(context).generateResponseOnlyOTP(data["pin"].ToString(), data["deviceSerial"].ToString(),
                                                    data["appSerial"].ToString(), data["appName"].ToString());
    return replyWith(result, "otp", result.value);
}

json::Object KVKeyProcessorGenerateSignature::process(json::Value data, Context* context) {
    if (const char* failing =
            firstFailing(data, Processor::hasStringArg, {"deviceSerial", "pin", "appSerial", "appName"}))
        return stringArgError(failing);
    // dataFields is checked only after the four string members pass, so a request missing both pin
    // and dataFields reports pin.
    if (!Processor::hasStringArrayArg(data, "dataFields"))
        return Processor::integrationError(Processor::argumentError("dataFields", "array of strings"));
    const KVKeyTextResult result = keyContext(context).generateSignature(
        data["pin"].ToString(), data["deviceSerial"].ToString(), data["appSerial"].ToString(),
        data["appName"].ToString(), Processor::toStringVector(data["dataFields"]));
    return replyWith(result, "signature", result.value);
}

json::Object KVKeyProcessorGetDeviceList::process(json::Value, Context* context) {
    // The request data is ignored; every device in the result becomes one entry of the devices
    // array.
    const KVKeyListResult result = keyContext(context).getDeviceList(true);
    json::Array devices;
    for (const KVKeyDevice& device : result.devices)
        devices.push_back(deviceJson(device));
    return replyWith(result, "devices", devices);
}

json::Object KVKeyProcessorGetPINStatus::process(json::Value data, Context* context) {
    // Unlike the OTP requests, these PIN requests also accept a null member, which is then
    // converted with ToString like a string.
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial"}))
        return stringArgError(failing);
    const KVKeyPinStatusResult result = keyContext(context).getPINStatus(data["deviceSerial"].ToString());
    return replyWith(result, "pinStatus", json::Value(result.pinStatus));
}

json::Object KVKeyProcessorSetPIN::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial", "pin"}))
        return stringArgError(failing);
    return statusReply(keyContext(context).setPIN(data["pin"].ToString(), data["deviceSerial"].ToString()));
}

json::Object KVKeyProcessorUnblockPIN::process(json::Value data, Context* context) {
    // Members are validated as deviceSerial, newPin, puk, but the context takes puk, newPin,
    // deviceSerial.
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial", "newPin", "puk"}))
        return stringArgError(failing);
    return statusReply(keyContext(context).unblockPIN(data["puk"].ToString(), data["newPin"].ToString(),
                                                      data["deviceSerial"].ToString()));
}

json::Object KVKeyProcessorChangePIN::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial", "oldPin", "newPin"}))
        return stringArgError(failing);
    return statusReply(keyContext(context).changePIN(data["oldPin"].ToString(), data["newPin"].ToString(),
                                                     data["deviceSerial"].ToString()));
}
