#pragma once

#include <cstdint>
#include <string>

#include "ByteBuffer.h"
#include "FunctionMessage.h"
#include "SecureChannelMessage.h"

// Builds the unprotected function request (version 0, type 3, protection type 0) for the token
// of that serial around the encoded body, with a fresh nonce; encoded receives the message.
// Throws KVTokenErrors::Exception with the request-side code of the failed step, -5515 when
// no nonce can be drawn.
SecureChannelMessage buildFunctionRequest(const FunctionMessage& body, const std::string& serial,
                                          ByteBuffer& encoded);

// Checks a reply against its request as a function response of the same version, protection
// type, serial, nonce and function id with status 0, and returns its body. Throws
// KVTokenErrors::Exception: -5324 undecodable, -5322 version, -5321 protection type, -5323
// serial, -5320 nonce, -5325/-5324 body, -5327 function id, -6000 - s for status s; an error
// message gives its error byte (-7000 for the byte 0) with its text; any other type -5319.
FunctionMessage checkFunctionResponse(const ByteBuffer& reply, const SecureChannelMessage& request,
                                      uint16_t functionId, const std::string& tokenSerial);
