/*
 * Serves the two "mirrel" JSON requests: each checks its arguments, calls the connection's
 * MirrelContext and turns the MirrelResult into returnCode, returnMessage and one request-specific
 * member, while bad arguments become integration errors instead.
 */
#include "MirrelProcessors.h"

#include "MirrelContext.h"

namespace mirrel {

namespace {

// Unchecked cast: the context given to these processors must be a MirrelContext.
MirrelContext& mirrelContext(Context* context) { return *static_cast<MirrelContext*>(context); }

// The status pair and the API's own member; a transport failure's detail goes into the message.
json::Object buildResponse(const MirrelResult& result, const char* member) {
    std::string message = mirrelErrorMessage(result.code);
    std::string detail = result.text;
    // Only for -3339 is the detail moved into the message, leaving the member empty; for any other
    // code the text, such as the OTP, goes to the member unchanged.
    if (result.code == -3339 && !detail.empty()) {
        message += " [" + detail + "]";
        detail.clear();
    }
    json::Object response;
    response["returnCode"] = json::Value(static_cast<int>(result.code));
    response["returnMessage"] = message;
    response[member] = detail;
    return response;
}

std::string textOrEmpty(json::Value& data, const char* name) {
    return Processor::hasNullArg(data, name) ? std::string() : data[name].ToString();
}

}  // namespace

json::Object MirrelProcessorGenerateOTP::process(json::Value data, Context* context) {
    for (const char* name : {"staticVector", "challenge"})
        if (!hasStringOrNullArg(data, name))
            return integrationError(argumentError(name, "string"));
    MirrelResult result;
    try {
        result = mirrelContext(context).generateOTP(textOrEmpty(data, "staticVector"), textOrEmpty(data, "challenge"));
    } catch (const MirrelDynamicOtp::InvalidStaticVectorException&) {
        return integrationError(argumentError("staticVector", "string"));
    }
    return buildResponse(result, "otp");
}

json::Object MirrelProcessorGetTokenInfo::process(json::Value data, Context* context) {
    if (!hasIntArg(data, "commandId"))
        return integrationError(argumentError("commandId", "int"));
    return buildResponse(mirrelContext(context).getTokenInfo(data["commandId"].ToInt()), "info");
}

}  // namespace mirrel
