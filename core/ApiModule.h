#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Context.h"
#include "core/Processor.h"

// Makes a new context; the caller takes ownership.
using ContextFactory = std::function<Context*()>;

// One API family as the bridge registers it: its context factory and its processors in
// registration order. The processors are made with new; the bridge takes ownership.
struct ApiModule {
    std::string contextName;
    ContextFactory factory;
    std::vector<std::pair<std::string, Processor*>> processors;
};
