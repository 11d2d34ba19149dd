#pragma once

#include "core/Processor.h"

namespace mirrel {

// "mirrel.generateOTP": {"staticVector", "challenge"} (strings or null) to "otp".
class MirrelProcessorGenerateOTP : public Processor {
public:
    json::Object process(json::Value data, Context* context) override;
};

// "mirrel.getTokenInfo": {"commandId"} (integer) to "info".
class MirrelProcessorGetTokenInfo : public Processor {
public:
    json::Object process(json::Value data, Context* context) override;
};

}  // namespace mirrel
