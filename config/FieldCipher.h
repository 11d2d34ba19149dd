#pragma once

#include <cstdint>
#include <string>

// AES-128-CTR with the build's field key. `counter` advances by one per
// keystream block used. Encryption and decryption are the same.
void decryptCtrWithFieldKey(const std::uint8_t* in, std::uint8_t counter[16], std::uint8_t* out,
                            std::uint32_t length);

// Decrypts one field value (Base64 of a 16-byte counter block and the
// ciphertext) into `out` as NUL-terminated text, with the white-box cipher or
// the field key. `out` holds at least base64Text.size() + 1 bytes. Throws
// MalformedConfigError when the text does not decode or holds under 16 bytes.
void decryptConfigField(const std::string& base64Text, bool whiteBox, char* out);
