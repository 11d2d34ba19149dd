/*
 * Serializes and parses a function body. The layout is a version byte, a length-prefixed function
 * id, a length-prefixed status (responses only), then length-prefixed properties ended by a zero
 * length. encode sizes the output first, fills a zeroed work array, and copies it into output with
 * a single assign. decode walks the bytes with one cursor and stops at the first failure, keeping
 * that failure's result code.
 */
#include "FunctionMessage.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// One byte for lengths below 128, two otherwise. encode rejects lengths above 32767 before writing
// them.
uint32_t lengthBytes(uint32_t length) { return length < 0x80 ? 1 : 2; }

// Reads a one- or two-byte big-endian number of the given width.
bool readNumber(const uint8_t* b, uint32_t n, uint32_t& p, uint8_t width, uint16_t& value) {
    // Testing p < n first lets n - p < width be computed without wrapping.
    if (p >= n || n - p < width)
        return false;
    // b[p] is promoted to int before shifting; for example, the bytes 0x01 0x2C give 300.
    value = width == 1 ? b[p] : static_cast<uint16_t>((b[p] << 8) | b[p + 1]);
    p += width;
    return true;
}

}  // namespace

void FunctionMessage::addProperty(uint8_t byte) {
    ByteBuffer value;
    value.assign(&byte, 1);
    properties.push_back(std::move(value));
}

void FunctionMessage::addProperty(const ByteBuffer& value) { properties.push_back(value); }

ByteBuffer FunctionMessage::getProperty(uint8_t index) const {
    return index < properties.size() ? properties[index] : ByteBuffer();
}

std::string FunctionMessage::statusText() const {
    switch (status) {
    case 0:
        return "OK";
    case 1:
        return "The KEYVALE function request has an incorrect protection type.";
    case 2:
        return "The KEYVALE function request has an invalid parameter.";
    case 3:
        return "The KEYVALE device is in an invalid state to perform the current KEYVALE function.";
    case 4:
        return "The KEYVALE function request has an incorrect or unsupported parameter value.";
    case 5:
        return "The KEYVALE function request is either rejected by the device or not approved by the user.";
    case 6:
        return "The KEYVALE function request has a protocol message body invalid.";
    case 7:
        return "A PIN or Unlock wait penalty is ongoing and prevent execution of the current KEYVALE function.";
    case 8:
        return "The KEYVALE device has the PIN locked and requires unlock procedure by PUK code.";
    case 9:
        return "The KEYVALE device has the PIN locked and requires unlock procedure by challenge/response unlock.";
    case 10:
        return "The KEYVALE device has the PIN permanently locked.";
    case 11:
        return "The KEYVALE device has reported an internal error.";
    case 12:
        return "The KEYVALE device has its clock out-of-sync and requires KEYVALE time set procedure.";
    case 13:
        return "The PIN unlock is successful but the previous PIN value has not been changed.";
    case 14:
        return "The KEYVALE function request is cancelled by the user";
    case 15:
        return "The KEYVALE function request is cancelled by pressing the power button";
    case 16:
        return "The KEYVALE function request is cancelled by timeout";
    case 255:
        return "The current KEYVALE function is unsupported or unknown for the KEYVALE device.";
    default:
        return "Unknown KEYVALE function response error.";
    }
}

int32_t FunctionMessage::encode(ByteBuffer& output) const {
    // The fixed part is 1 version byte, the id with its length byte (2 or 3 bytes), and 1
    // terminating zero. For example, function id 14 with one 1-byte property gives 1 + 2 + 1 + (1
    // + 1) = 6 bytes.
    uint64_t length = 1 + (functionId < 256 ? 2 : 3) + 1;
    for (const ByteBuffer& property : properties)
        length += lengthBytes(property.size()) + property.size();
    // The sum is 64-bit so many properties cannot wrap it. -309 covers both an oversize total and
    // a failed allocation.
    if (length > UINT32_MAX)
        return -309;
    const auto total = static_cast<uint32_t>(length);
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[total]);
    if (!work)
        return -309;
    std::memset(work.get(), 0, total);

    uint32_t p = 0;
    // room tells whether count more bytes still fit after position p within total.
    auto room = [&](uint64_t count) { return p + count <= total; };
    work[p++] = bodyVersion;
    if (!room(functionId < 256 ? 2 : 3))
        return -310;
    if (functionId < 256) {
        work[p++] = 1;
        work[p++] = static_cast<uint8_t>(functionId);
    } else {
        work[p++] = 2;
        work[p++] = static_cast<uint8_t>(functionId >> 8);
        work[p++] = static_cast<uint8_t>(functionId & 0xFF);
    }
    for (const ByteBuffer& property : properties) {
        const uint32_t size = property.size();
        // A property longer than 32767 bytes cannot be carried in the 15 bits of a two-byte
        // length, so it gives -311.
        if (size > maxPropertyLength || !room(uint64_t{lengthBytes(size)} + size))
            return -311;
        if (size < 0x80) {
            work[p++] = static_cast<uint8_t>(size);
        } else {
            // In a two-byte length the high byte keeps 0x80 as a marker; for example, 300 becomes
            // 0x81 0x2C.
            work[p++] = static_cast<uint8_t>(0x80 | (size >> 8));
            work[p++] = static_cast<uint8_t>(size & 0xFF);
        }
        if (size > 0)
            std::memcpy(work.get() + p, property.data(), size);
        p += size;
    }
    if (!room(1))
        return -312;
    // The zero length closes the property list, and decode stops when it reads it.
    work[p++] = 0;
    output.assign(work.get(), total);
    // assign leaves output empty when it cannot allocate, so a size mismatch reports that failure
    // as -309.
    return output.size() == total ? 0 : -309;
}

int32_t FunctionMessage::decode(const ByteBuffer& body) {
    const uint8_t* b = body.data();
    const uint32_t n = body.size();
    uint32_t p = 0;
    int32_t result = 0;

    // Each step runs only when every earlier step succeeded, so the first failure's code is
    // returned. On failure, the id and status keep whatever values they had.
    if (n == 0 || b[0] != bodyVersion)
        result = -301;
    else
        p = 1;
    uint8_t idLength = 0;
    if (result == 0) {
        if (p < n)
            idLength = b[p++];
        else
            result = -302;
    }
    if (result == 0) {
        // Whether the id fits in the remaining bytes is checked before its length value. For
        // example, idLength 3 with 2 bytes left gives -304, while idLength 3 with 5 bytes left
        // gives -303.
        if (p >= n || n - p < idLength)
            result = -304;
        else if (idLength != 1 && idLength != 2)
            result = -303;
        else
            readNumber(b, n, p, idLength, functionId);
    }
    uint8_t statusLength = 0;
    if (result == 0) {
        if (p < n)
            statusLength = b[p++];
        else
            result = -305;
    }
    if (result == 0) {
        if (p >= n || n - p < statusLength)
            result = -307;
        else if (statusLength != 1 && statusLength != 2)
            result = -306;
        else
            readNumber(b, n, p, statusLength, status);
    }
    // Properties are cleared even when the header failed, so a failed decode leaves none.
    properties.clear();
    while (result == 0 && p < n) {
        uint32_t length = b[p++];
        if (length & 0x80) {
            if (p >= n) {
                result = -308;
                break;
            }
            // For example, the bytes 0x81 0x2C give a length of 300.
            length = (length & 0x7F) * 256 + b[p++];
        }
        // A zero length ends the list, and any bytes after it are ignored.
        if (length == 0)
            break;
        // Here p is never above n, so n - p cannot wrap.
        if (n - p < length) {
            result = -308;
            break;
        }
        ByteBuffer property;
        property.assign(b + p, length);
        properties.push_back(std::move(property));
        p += length;
    }
    return result;
}
