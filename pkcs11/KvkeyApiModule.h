#pragma once

#include "core/ApiModule.h"

// The "kvkey" context factory and its eight processors in registration order.
ApiModule kvkeyApiModule();
