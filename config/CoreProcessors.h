#pragma once

#include "core/Processor.h"

// "core.getPortmereAttributes": the expiry of the TLS server certificate of the configuration.
class CoreProcessorGetPortmereAttributes : public Processor {
public:
    json::Object process(json::Value data, Context* context) override;
};

// "core.getPortmereVersion": the version fixed in the build.
class CoreProcessorGetPortmereVersion : public Processor {
public:
    json::Object process(json::Value data, Context* context) override;
};

// "core.updateConfig": the configuration version, or a replacement configuration.
class CoreProcessorUpdateConfig : public Processor {
public:
    json::Object process(json::Value data, Context* context) override;
};
