#pragma once

#include "SCReaderTypes.h"

#include <string>

// Status codes of the reader operations that the code names directly.
namespace readerstatus {
constexpr int32_t Success = 0;
constexpr int32_t InternalError = 1;
constexpr int32_t CommandFailed = 2;
constexpr int32_t ChallengeTooLong = 4;
constexpr int32_t ChallengeInvalid = 5;
constexpr int32_t AmountTooLong = 6;
constexpr int32_t AmountInvalid = 7;
constexpr int32_t CurrencyTooLong = 8;
constexpr int32_t CurrencyInvalid = 9;
constexpr int32_t DataFieldTooLong = 10;
constexpr int32_t ChallengeEmpty = 11;
constexpr int32_t AmountEmpty = 12;
constexpr int32_t CurrencyEmpty = 14;
constexpr int32_t TooManyTdsFields = 15;
constexpr int32_t DataFieldEmpty = 16;
constexpr int32_t DataFieldInvalid = 17;
constexpr int32_t ApduInvalidChars = 18;
constexpr int32_t ApduInvalidLength = 19;
constexpr int32_t CardCommandFailed = 20;
constexpr int32_t NoContext = 22;
constexpr int32_t UnknownReader = 23;
constexpr int32_t NoCardConnection = 24;
constexpr int32_t PinChangeFailed = 26;
constexpr int32_t PinVerifyFailed = 27;
constexpr int32_t Canceled = 28;
constexpr int32_t LanguageLength = 30;
constexpr int32_t LanguageInvalid = 31;
constexpr int32_t HiddenTextTooLong = 32;
constexpr int32_t VisibleTextTooShort = 33;
constexpr int32_t VisibleTextTooLong = 34;
constexpr int32_t StxMethodInvalid = 37;
constexpr int32_t StxSequenceError = 38;
constexpr int32_t StxStructureInvalid = 39;
constexpr int32_t Count = 40;
}  // namespace readerstatus

// The text of a result's code, with the status word or tries left appended where the code asks for it.
std::string statusMessage(const SCReaderResult& result);
