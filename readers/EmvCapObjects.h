#pragma once

#include "SCReaderTypes.h"

#include <string>
#include <vector>

// Each builder rewrites its argument into the hex text of its data object and returns a status code.
int32_t challengeObject(std::string& challenge);
int32_t amountObject(std::string& amount);
int32_t currencyObject(std::string& currency);
int32_t languageObject(std::string& language);
int32_t freeTextObject(std::string& text, const std::string& tag);
int32_t transactionDataObject(const std::vector<std::string>& dataFields, std::string& object);

// The value of the first data object with the tag, searched on byte boundaries before the status word.
// Returns 2 when the object runs past the reply, 0 otherwise; an absent tag gives an empty value.
int32_t tagValue(const std::string& tag, const std::string& reply, std::string& value);

SCReaderResult parseEmvCapReply(const std::string& reply);
