/*
 * Cleanses the buffer's bytes with OPENSSL_cleanse on destruction.
 */
#include "config/SecretBuffer.h"

#include <openssl/crypto.h>

SecretBuffer::~SecretBuffer()
{
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
}
