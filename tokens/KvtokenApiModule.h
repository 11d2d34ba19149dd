#pragma once

#include <memory>
#include <vector>

#include "DeviceManager.h"
#include "DonglePairing.h"
#include "core/ApiModule.h"

// The "kvtoken" context factory and its 15 processors. All contexts share one DeviceManager
// over the given token families (in enumeration order); without a dongle pairing the pairing
// APIs answer -9001.
ApiModule kvtokenApiModule(std::vector<TokenFactory> families, std::shared_ptr<DonglePairing> pairing = nullptr);
