#pragma once

#include "core/Context.h"

// Context of the "core" family: one per connection, holding nothing.
class CoreContext : public Context {
public:
    CoreContext() = default;
    ~CoreContext() override = default;
};
