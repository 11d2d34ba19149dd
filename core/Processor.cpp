/*
 * Holds the processors' shared helpers: an optional event callback, the integration error object
 * the server also sends, and type checks for members of a request's data object. Each has*Arg
 * check goes through memberHasType. That check is false when data is not an object or lacks the
 * key, so a processor can test an argument in one call before reading it.
 */
#include "core/Processor.h"

namespace {

// Example: with data {"name": null}, types {StringVal, NullVal} accept "name", but {StringVal}
// alone does not.
bool memberHasType(const json::Value& data, const std::string& key,
                   std::initializer_list<json::ValueType> types) {
    if (data.GetType() != json::ObjectVal || !data.HasKey(key))
        return false;
    const json::ValueType type = data[key].GetType();
    for (json::ValueType accepted : types)
        if (type == accepted)
            return true;
    return false;
}

}  // namespace

void Processor::setEventCallback(EventCallback callback) { eventCallback = std::move(callback); }

void Processor::emitEvent(const std::string& name, const json::Object& data, Context* context) {
    // With no callback set, events are dropped silently.
    if (eventCallback)
        eventCallback(name, data, context);
}

json::Object Processor::integrationError(const std::string& message) {
    json::Object error;
    error["integrationError"] = message;
    // returnCode is the literal string "undefined", not a JSON null.
    error["returnCode"] = "undefined";
    // The message appears bare under integrationError and prefixed here.
    error["returnMessage"] = "Integration Error. " + message;
    return error;
}

std::string Processor::argumentError(const std::string& name, const std::string& kind) {
    return "Missing or invalid arg '" + name + "' (" + kind + ")";
}

bool Processor::hasStringArg(const json::Value& data, const std::string& key) {
    return memberHasType(data, key, {json::StringVal});
}

bool Processor::hasStringOrNullArg(const json::Value& data, const std::string& key) {
    return memberHasType(data, key, {json::StringVal, json::NullVal});
}

bool Processor::hasNullArg(const json::Value& data, const std::string& key) {
    return memberHasType(data, key, {json::NullVal});
}

bool Processor::hasBoolArg(const json::Value& data, const std::string& key) {
    return memberHasType(data, key, {json::BoolVal});
}

bool Processor::hasIntArg(const json::Value& data, const std::string& key) {
    return memberHasType(data, key, {json::IntVal});
}

bool Processor::hasArrayArg(const json::Value& data, const std::string& key) {
    return memberHasType(data, key, {json::ArrayVal});
}

bool Processor::hasStringArrayArg(const json::Value& data, const std::string& key) {
    if (!hasArrayArg(data, key))
        return false;
    const json::Value& array = data[key];
    // An empty array passes, since no element can fail the check.
    for (std::size_t i = 0; i < array.size(); ++i)
        if (array[i].GetType() != json::StringVal)
            return false;
    return true;
}

std::vector<std::string> Processor::toStringVector(const json::Value& array) {
    const json::Array elements = array.ToArray();
    std::vector<std::string> texts;
    texts.reserve(elements.size());
    // Each element's ToString is taken in array order.
    for (const json::Value& element : elements)
        texts.push_back(element.ToString());
    return texts;
}
