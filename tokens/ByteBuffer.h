#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Owned, growable byte array that the token codecs work on. A failed allocation leaves the
// buffer empty with capacity 0 and throws nothing; the codecs report that case themselves.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(uint32_t capacity);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;

    static ByteBuffer of(const std::vector<uint8_t>& bytes);
    static ByteBuffer of(const std::string& text);

    const uint8_t* data() const { return storage.get(); }
    uint8_t* data() { return storage.get(); }
    uint32_t capacity() const { return allocated; }
    uint32_t size() const { return used; }
    bool empty() const { return used == 0; }
    uint8_t operator[](uint32_t index) const { return storage[index]; }

    // Allocates newCapacity bytes; keepContents keeps the first size bytes (cut to the new
    // capacity), otherwise the size becomes 0. A capacity of 0 or a failed allocation leaves
    // capacity and size 0.
    void reserve(uint32_t newCapacity, bool keepContents);
    void assign(const uint8_t* bytes, uint32_t length);
    // Always reallocates to exactly the vector's length.
    void assign(const std::vector<uint8_t>& bytes);
    void assign(const ByteBuffer& other);
    // Writes value big-endian at offset, growing the buffer to offset + 2 when needed.
    void putUInt16(uint16_t value, uint32_t offset);
    // The size becomes n when n is not above the capacity; otherwise nothing changes.
    void setSize(uint32_t n);
    // Position of the last occurrence counted from 1; 0 when absent.
    uint32_t lastIndexOf(uint8_t byte) const;
    // Every byte is 0-9, A-F or a-f; an empty buffer counts as hexadecimal.
    bool isHex() const;
    // When isHex holds, each pair of characters becomes one byte (an unpaired last one is
    // dropped); otherwise the buffer is unchanged.
    void hexDecode();
    // Each byte becomes two upper-case hexadecimal digits.
    void hexEncode();
    bool equals(const ByteBuffer& other) const;

    std::vector<uint8_t> toVector() const;
    std::string toString() const;

private:
    std::unique_ptr<uint8_t[]> storage;
    uint32_t allocated = 0;
    uint32_t used = 0;
};
