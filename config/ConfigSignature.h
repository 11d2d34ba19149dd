#pragma once

#include <string>

// Checks `signature` (Base64 of a DER ECDSA signature) over the SHA-256 digest
// of `content` with the built-in P-256 key. Prints its message on failure.
bool verifyConfigSignature(std::string content, std::string signature);
