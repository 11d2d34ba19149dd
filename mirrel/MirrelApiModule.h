#pragma once

#include "core/ApiModule.h"

// The "mirrel" context factory and its two processors in registration order.
ApiModule mirrelApiModule();
