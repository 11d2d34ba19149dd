/*
 * Turns JSON requests into calls on an SCReaderContext and turns the results back into JSON
 * replies. Each processor first checks its arguments and returns an integration error naming the
 * first bad one. It then calls the context and builds the reply from returnCode, returnMessage and
 * a list of result fields picked by pointer to member. The context pointer is cast without a type
 * check, so these processors work only with the SCReaderContext made by the screader module's
 * factory.
 */
#include "SCReaderProcessors.h"

#include "ReaderStatus.h"
#include "SCReaderContext.h"

#include <initializer_list>
#include <utility>

namespace {

using ResultField = std::pair<const char*, std::string SCReaderResult::*>;

// static_cast performs no runtime check; a Context of any other type gives undefined behaviour.
SCReaderContext& readerContext(Context* context) {
    return *static_cast<SCReaderContext*>(context);
}

// Each field pairs a JSON key with a member of SCReaderResult; for example, {"atr",
// &SCReaderResult::atr} writes reply["atr"] = result.atr. An empty list leaves only returnCode and
// returnMessage.
json::Object statusReply(const SCReaderResult& result, std::initializer_list<ResultField> fields) {
    json::Object reply;
    reply["returnCode"] = json::Value(static_cast<int>(result.code));
    reply["returnMessage"] = statusMessage(result);
    for (const ResultField& field : fields)
        reply[field.first] = result.*field.second;
    return reply;
}

// Every EMV-CAP mode replies with the same three fields, whether or not the card call succeeded.
json::Object emvCapReply(const SCReaderResult& result) {
    return statusReply(result, {{"secureCode", &SCReaderResult::secureCode},
                                {"additionalData", &SCReaderResult::additionalData},
                                {"resultCode", &SCReaderResult::resultCode}});
}

// The caller names the key for stxData: "stxMethods", "stxFormatPars" or "stxResponse".
json::Object stxReply(const SCReaderResult& result, const char* payloadName) {
    return statusReply(result, {{payloadName, &SCReaderResult::stxData}, {"resultCode", &SCReaderResult::resultCode}});
}

// The first string member that is missing or of another kind, or null when all are strings.
const char* missingString(const json::Value& data, std::initializer_list<const char*> names) {
    // Names are checked in list order. If both "challenge" and "amount" are missing, the error
    // names "challenge".
    for (const char* name : names)
        if (!Processor::hasStringArg(data, name))
            return name;
    return nullptr;
}

json::Object stringArgError(const char* name) {
    return Processor::integrationError(Processor::argumentError(name, "string"));
}

// The shape of one reader in both the reader list and monitor events.
json::Object readerJson(const SCReader& reader) {
    json::Object object;
    object["readerName"] = reader.readerName;
    object["isCardInserted"] = reader.isCardInserted;
    object["isFromOrvane"] = reader.isFromOrvane;
    return object;
}

}  // namespace

// The context's status code becomes the reply's returnCode; the other result fields stay empty.
json::Object SCReaderProcessorBeginTransaction::process(json::Value, Context* context) {
    SCReaderResult result;
    result.code = readerContext(context).beginTransaction();
    return statusReply(result, {});
}

// Replies with an empty object and no status, whatever endTransaction did.
json::Object SCReaderProcessorEndTransaction::process(json::Value, Context* context) {
    readerContext(context).endTransaction();
    return json::Object();
}

json::Object SCReaderProcessorGenEMVCAPMode1::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"challenge", "amount", "currency", "language"}))
        return stringArgError(missing);
    return emvCapReply(readerContext(context).genEMVCAPMode1(data["challenge"].ToString(), data["amount"].ToString(),
                                                             data["currency"].ToString(), data["language"].ToString()));
}

json::Object SCReaderProcessorGenEMVCAPMode2::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"language"}))
        return stringArgError(missing);
    return emvCapReply(readerContext(context).genEMVCAPMode2(data["language"].ToString()));
}

json::Object SCReaderProcessorGenEMVCAPMode2TDS::process(json::Value data, Context* context) {
    // dataFields is checked before language, so when both are bad the error names dataFields.
    if (!hasStringArrayArg(data, "dataFields"))
        return integrationError(argumentError("dataFields", "array of strings"));
    if (const char* missing = missingString(data, {"language"}))
        return stringArgError(missing);
    return emvCapReply(
        readerContext(context).genEMVCAPMode2TDS(toStringVector(data["dataFields"]), data["language"].ToString()));
}

json::Object SCReaderProcessorGenEMVCAPMode3::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"challenge", "language"}))
        return stringArgError(missing);
    return emvCapReply(readerContext(context).genEMVCAPMode3(data["challenge"].ToString(), data["language"].ToString()));
}

json::Object SCReaderProcessorGenEMVCAPModeFT::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"hiddenData", "visibleData", "language"}))
        return stringArgError(missing);
    return emvCapReply(readerContext(context).genEMVCAPModeFT(
        data["hiddenData"].ToString(), data["visibleData"].ToString(), data["language"].ToString()));
}

json::Object SCReaderProcessorGetReaderList::process(json::Value data, Context* context) {
    if (!hasBoolArg(data, "withCardOnly"))
        return integrationError(argumentError("withCardOnly", "bool"));
    // Starts at 0 in case the listing leaves it unset.
    int32_t status = 0;
    const std::vector<SCReader> readers = readerContext(context).getReaderList(data["withCardOnly"].ToBool(), status);
    json::Array list;
    for (const SCReader& reader : readers)
        list.push_back(readerJson(reader));
    SCReaderResult result;
    // An empty list always reports Success, whatever status the listing set; for example, with no
    // readers attached the reply is returnCode Success and readers []. status is used only when at
    // least one reader was listed.
    result.code = readers.empty() ? readerstatus::Success : status;
    json::Object reply = statusReply(result, {});
    reply["readers"] = std::move(list);
    return reply;
}

json::Object SCReaderProcessorInitializeReader::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"readerName"}))
        return stringArgError(missing);
    // The reply adds only the reader's ATR to the status.
    return statusReply(readerContext(context).initializeReader(data["readerName"].ToString()),
                       {{"atr", &SCReaderResult::atr}});
}

json::Object SCReaderProcessorProcessCommand::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"command"}))
        return stringArgError(missing);
    // The reply adds the card's response and its status word.
    return statusReply(readerContext(context).processCommand(data["command"].ToString()),
                       {{"response", &SCReaderResult::response}, {"resultCode", &SCReaderResult::resultCode}});
}

json::Object SCReaderProcessorSecureTransferGetMethods::process(json::Value, Context* context) {
    // Needs no arguments; the request data is ignored.
    return stxReply(readerContext(context).secureTransferGetMethods(), "stxMethods");
}

json::Object SCReaderProcessorSecureTransferInit::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"stxInit"}))
        return stringArgError(missing);
    return stxReply(readerContext(context).secureTransferInit(data["stxInit"].ToString()), "stxFormatPars");
}

json::Object SCReaderProcessorSecureTransferSign::process(json::Value data, Context* context) {
    if (const char* missing = missingString(data, {"stxStructure"}))
        return stringArgError(missing);
    return stxReply(readerContext(context).secureTransferSign(data["stxStructure"].ToString()), "stxResponse");
}

json::Object SCReaderProcessorStartMonitorAsync::process(json::Value, Context* context) {
    // The callback keeps this processor and the raw context pointer, then emits each monitor event
    // under its own name with the data {"reader": {...}}. The empty reply is returned at once, and
    // events arrive later from the monitor.
    readerContext(context).startMonitorAsync([this, context](const std::string& event, const SCReader& reader) {
        json::Object data;
        data["reader"] = readerJson(reader);
        emitEvent(event, data, context);
    });
    return json::Object();
}
