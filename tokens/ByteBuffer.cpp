/*
 * Holds a heap array of allocated bytes, of which the first used bytes are the content, and used
 * never exceeds allocated. reserve and hexEncode are the only places that allocate, and each falls
 * back to an empty, zero-capacity buffer when new fails. The assign overloads, putUInt16 and
 * setSize move the size within that capacity. hexDecode rewrites the content in place, while
 * hexEncode moves it into a new array twice as long.
 */
#include "ByteBuffer.h"

#include "utils/hex/HexDigit.h"

#include <algorithm>
#include <cstring>
#include <new>

ByteBuffer::ByteBuffer(uint32_t capacity) { reserve(capacity, false); }

ByteBuffer::ByteBuffer(const ByteBuffer& other) { assign(other); }

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other)
        assign(other);
    return *this;
}

// The source is left empty with capacity 0, so its size and capacity agree with its now-null
// storage.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : storage(std::move(other.storage)), allocated(other.allocated), used(other.used) {
    other.allocated = 0;
    other.used = 0;
}

// Like the move constructor, this leaves the source empty with capacity 0.
ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    storage = std::move(other.storage);
    allocated = other.allocated;
    used = other.used;
    other.allocated = 0;
    other.used = 0;
    return *this;
}

ByteBuffer ByteBuffer::of(const std::vector<uint8_t>& bytes) {
    ByteBuffer buffer;
    buffer.assign(bytes);
    return buffer;
}

ByteBuffer ByteBuffer::of(const std::string& text) {
    ByteBuffer buffer;
    buffer.assign(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    return buffer;
}

void ByteBuffer::reserve(uint32_t newCapacity, bool keepContents) {
    std::unique_ptr<uint8_t[]> fresh;
    // For capacity 0 fresh stays null, so a zero capacity takes the same empty path as a failed
    // allocation.
    if (newCapacity > 0)
        fresh.reset(new (std::nothrow) uint8_t[newCapacity]);
    if (!fresh) {
        storage.reset();
        allocated = 0;
        used = 0;
        return;
    }
    // New bytes start at zero. With keepContents, a size of 10 and a newCapacity of 4 keep the
    // first 4 bytes and give size 4.
    std::memset(fresh.get(), 0, newCapacity);
    const uint32_t kept = keepContents ? std::min(used, newCapacity) : 0;
    if (kept > 0)
        std::memcpy(fresh.get(), storage.get(), kept);
    storage = std::move(fresh);
    allocated = newCapacity;
    used = kept;
}

void ByteBuffer::assign(const uint8_t* bytes, uint32_t length) {
    // When the source is this buffer's own storage and no longer than the content, only the size
    // shrinks. Reallocating first would free the source before the copy.
    if (bytes == storage.get() && length <= used) {
        used = length;
        return;
    }
    if (length > allocated)
        reserve(length, false);
    // A failed reserve leaves capacity 0, so this second check returns with the buffer empty.
    if (length > allocated)
        return;
    if (length > 0)
        std::memmove(storage.get(), bytes, length);
    used = length;
}

void ByteBuffer::assign(const std::vector<uint8_t>& bytes) {
    const auto length = static_cast<uint32_t>(bytes.size());
    // reserve without keepContents drops the old content, so an empty vector or a failed
    // allocation leaves size and capacity 0.
    reserve(length, false);
    if (length > 0 && allocated == length) {
        std::memcpy(storage.get(), bytes.data(), length);
        used = length;
    }
}

void ByteBuffer::assign(const ByteBuffer& other) { assign(other.data(), other.size()); }

void ByteBuffer::putUInt16(uint16_t value, uint32_t offset) {
    // The end is computed in 64 bits so a large offset cannot wrap. For example, offset 4294967294
    // gives end 4294967296, and the call does nothing.
    const uint64_t end = uint64_t{offset} + 2;
    if (end > UINT32_MAX)
        return;
    if (end > allocated)
        reserve(static_cast<uint32_t>(end), true);
    if (end > allocated)
        return;
    storage[offset] = static_cast<uint8_t>(value >> 8);
    storage[offset + 1] = static_cast<uint8_t>(value & 0xFF);
    // The size only grows: writing inside the existing content leaves the size unchanged.
    used = std::max(used, static_cast<uint32_t>(end));
}

void ByteBuffer::setSize(uint32_t n) {
    if (n <= allocated)
        used = n;
}

uint32_t ByteBuffer::lastIndexOf(uint8_t byte) const {
    // Scans backwards from the end. Returning i rather than i - 1 gives the 1-based position, so 0
    // can mean absent; for example, '/' in "a/b" gives 2.
    for (uint32_t i = used; i > 0; --i)
        if (storage[i - 1] == byte)
            return i;
    return 0;
}

bool ByteBuffer::isHex() const {
    for (uint32_t i = 0; i < used; ++i)
        if (hexDigitValue(storage[i]) < 0)
            return false;
    return true;
}

void ByteBuffer::hexDecode() {
    if (!isHex())
        return;
    // For example, "ABC" gives one pair, the byte 0xAB, and the trailing C is dropped. Each write
    // to storage[i] lands only on bytes already read at 2i and 2i+1.
    const uint32_t pairs = used / 2;
    for (uint32_t i = 0; i < pairs; ++i)
        storage[i] = static_cast<uint8_t>(hexDigitValue(storage[2 * i]) * 16 + hexDigitValue(storage[2 * i + 1]));
    used = pairs;
}

void ByteBuffer::hexEncode() {
    static const char digits[] = "0123456789ABCDEF";
    if (used == 0)
        return;
    // Doubling is done in 64 bits so it cannot wrap. A result above UINT32_MAX leaves the content
    // unchanged.
    const uint64_t doubled = uint64_t{used} * 2;
    if (doubled > UINT32_MAX)
        return;
    std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[doubled]);
    if (!text) {
        storage.reset();
        allocated = 0;
        used = 0;
        return;
    }
    for (uint32_t i = 0; i < used; ++i) {
        // The high nibble comes first, so the byte 0x3C becomes the characters "3C".
        text[2 * i] = static_cast<uint8_t>(digits[storage[i] >> 4]);
        text[2 * i + 1] = static_cast<uint8_t>(digits[storage[i] & 0x0F]);
    }
    storage = std::move(text);
    allocated = static_cast<uint32_t>(doubled);
    used = allocated;
}

bool ByteBuffer::equals(const ByteBuffer& other) const {
    // memcmp is skipped for empty buffers, whose storage may be null.
    return used == other.used && (used == 0 || std::memcmp(storage.get(), other.storage.get(), used) == 0);
}

std::vector<uint8_t> ByteBuffer::toVector() const {
    return used == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(storage.get(), storage.get() + used);
}

std::string ByteBuffer::toString() const {
    return used == 0 ? std::string() : std::string(reinterpret_cast<const char*>(storage.get()), used);
}
