#pragma once

#include "MirrelCommand.h"
#include "MirrelDriver.h"
#include "MirrelErrors.h"
#include "MirrelResponse.h"

namespace mirrel {

// Sends one command through the exchange and reads the typed reply into reply, parsed and
// decoded: code 0, or the failure's code (busy, time-out, internal with its text, parse).
MirrelResult exchangeCommand(const MirrelExchange& exchange, const MirrelCommand& command, MirrelResponse& reply);

}  // namespace mirrel
