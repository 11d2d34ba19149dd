#pragma once

#include <exception>

namespace orvane::nepo {

// Failures of a NEPO transaction; none carries data or a message of its own.
class NEPOException : public std::exception {};

class NEPOMessageLengthException : public NEPOException {};
class NEPOChannelBusyException : public NEPOException {};
class NEPOTimeoutException : public NEPOException {};
class NEPODisconnectedException : public NEPOException {};
class NEPOWriteException : public NEPOException {};
class NEPOReadException : public NEPOException {};
class NEPOUnexpectedDataException : public NEPOException {};
class NEPOProtocolException : public NEPOException {};
class NEPOInvalidResponseLengthException : public NEPOException {};

}  // namespace orvane::nepo
