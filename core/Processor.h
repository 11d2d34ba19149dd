#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/json/Value.h"

// Routes an event (name, data) to the connection that owns the context.
using EventCallback = std::function<void(std::string, json::Object, Context*)>;

// Stateless handler of one API name, shared by all connections.
class Processor {
public:
    Processor() = default;
    virtual ~Processor() = default;

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // data is the request's "data" object; context is never null.
    virtual json::Object process(json::Value data, Context* context) = 0;

    void setEventCallback(EventCallback callback);
    void emitEvent(const std::string& name, const json::Object& data, Context* context);

    static json::Object integrationError(const std::string& message);
    // "Missing or invalid arg '<name>' (<kind>)"
    static std::string argumentError(const std::string& name, const std::string& kind);

    static bool hasStringArg(const json::Value& data, const std::string& key);
    static bool hasStringOrNullArg(const json::Value& data, const std::string& key);
    static bool hasNullArg(const json::Value& data, const std::string& key);
    static bool hasBoolArg(const json::Value& data, const std::string& key);
    static bool hasIntArg(const json::Value& data, const std::string& key);
    static bool hasArrayArg(const json::Value& data, const std::string& key);
    static bool hasStringArrayArg(const json::Value& data, const std::string& key);

    // Texts of an array of strings; throws the JSON accessors' errors for anything else.
    static std::vector<std::string> toStringVector(const json::Value& array);

    EventCallback eventCallback;
};
