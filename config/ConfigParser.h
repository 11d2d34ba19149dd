#pragma once

#include "config/ConfigRecord.h"

#include <string>

// Checks the signature of one configuration file text and decrypts its fields
// into `record`. On failure prints its message, leaves `record` as it was and
// returns false; never throws.
bool parseConfig(std::string text, ConfigRecord& record);

// parseConfig into a scratch record that is wiped before returning.
bool isValidConfigText(std::string text);
