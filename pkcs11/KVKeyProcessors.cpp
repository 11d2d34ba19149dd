#include "KVKeyProcessors.h"

#include "KVKeyContext.h"

#include <initializer_list>

namespace {

KVKeyContext& keyContext(Context* context) { return *static_cast<KVKeyContext*>(context); }

using ArgumentTest = bool (*)(const json::Value&, const std::string&);

// The first member that fails the test, or null when all pass.
const char* firstFailing(const json::Value& data, ArgumentTest test, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!test(data, name))
            return name;
    return nullptr;
}

json::Object stringArgError(const char* name) {
    return Processor::integrationError(Processor::argumentError(name, "string"));
}

json::Object statusReply(const KVKeyContext& context) {
    json::Object reply;
    reply["returnCode"] = json::Value(static_cast<int>(context.returnCode));
    reply["returnMessage"] = context.returnMessage;
    return reply;
}

json::Object replyWith(const KVKeyContext& context, const char* name, json::Value value) {
    json::Object reply = statusReply(context);
    reply[name] = value;
    return reply;
}

json::Object deviceJson(const KVKeyDevice& device) {
    json::Array applications;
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
    KVKeyContext& key = keyContext(context);
    const std::string otp =
        key.generateOTPFromChallenge(data["pin"].ToString(), data["deviceSerial"].ToString(),
                                     data["appSerial"].ToString(), data["appName"].ToString(),
                                     data["challenge"].ToString());
    return replyWith(key, "otp", otp);
}

json::Object KVKeyProcessorGenerateResponseOnlyOTP::process(json::Value data, Context* context) {
    if (const char* failing =
            firstFailing(data, Processor::hasStringArg, {"deviceSerial", "pin", "appSerial", "appName"}))
        return stringArgError(failing);
    KVKeyContext& key = keyContext(context);
    const std::string otp = key.generateResponseOnlyOTP(data["pin"].ToString(), data["deviceSerial"].ToString(),
                                                        data["appSerial"].ToString(), data["appName"].ToString());
    return replyWith(key, "otp", otp);
}

json::Object KVKeyProcessorGenerateSignature::process(json::Value data, Context* context) {
    if (const char* failing =
            firstFailing(data, Processor::hasStringArg, {"deviceSerial", "pin", "appSerial", "appName"}))
        return stringArgError(failing);
    if (!Processor::hasStringArrayArg(data, "dataFields"))
        return Processor::integrationError(Processor::argumentError("dataFields", "array of strings"));
    KVKeyContext& key = keyContext(context);
    const std::string signature =
        key.generateSignature(data["pin"].ToString(), data["deviceSerial"].ToString(), data["appSerial"].ToString(),
                              data["appName"].ToString(), Processor::toStringVector(data["dataFields"]));
    return replyWith(key, "signature", signature);
}

json::Object KVKeyProcessorGetDeviceList::process(json::Value, Context* context) {
    KVKeyContext& key = keyContext(context);
    json::Array devices;
    for (const KVKeyDevice& device : key.getDeviceList(true))
        devices.push_back(deviceJson(device));
    return replyWith(key, "devices", devices);
}

json::Object KVKeyProcessorGetPINStatus::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial"}))
        return stringArgError(failing);
    KVKeyContext& key = keyContext(context);
    const int status = key.getPINStatus(data["deviceSerial"].ToString());
    return replyWith(key, "pinStatus", json::Value(status));
}

json::Object KVKeyProcessorSetPIN::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial", "pin"}))
        return stringArgError(failing);
    KVKeyContext& key = keyContext(context);
    key.setPIN(data["pin"].ToString(), data["deviceSerial"].ToString());
    return statusReply(key);
}

json::Object KVKeyProcessorUnblockPIN::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial", "newPin", "puk"}))
        return stringArgError(failing);
    KVKeyContext& key = keyContext(context);
    key.unblockPIN(data["puk"].ToString(), data["newPin"].ToString(), data["deviceSerial"].ToString());
    return statusReply(key);
}

json::Object KVKeyProcessorChangePIN::process(json::Value data, Context* context) {
    if (const char* failing = firstFailing(data, Processor::hasStringOrNullArg, {"deviceSerial", "oldPin", "newPin"}))
        return stringArgError(failing);
    KVKeyContext& key = keyContext(context);
    key.changePIN(data["oldPin"].ToString(), data["newPin"].ToString(), data["deviceSerial"].ToString());
    return statusReply(key);
}
