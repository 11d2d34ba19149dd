#pragma once

#include "core/ApiModule.h"

// The "screader" context factory and its 14 processors in registration order.
ApiModule screaderApiModule();
