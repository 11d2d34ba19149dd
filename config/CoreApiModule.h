#pragma once

#include "core/ApiModule.h"

// The "core" context and its three processors, in registration order.
ApiModule coreApiModule();
