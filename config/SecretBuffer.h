/*
 * Wraps a zeroed byte vector whose destructor cleanses it, with raw byte and char views for C
 * APIs.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Zero-filled scratch bytes that are wiped when released.
class SecretBuffer {
public:
    explicit SecretBuffer(std::size_t size) : bytes_(size, 0) {}
    ~SecretBuffer();
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    // A moved-from vector is empty, so the source's destructor skips the cleanse and only the new
    // owner wipes the bytes.
    SecretBuffer(SecretBuffer&& other) noexcept = default;
    SecretBuffer& operator=(SecretBuffer&&) = delete;

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    char* chars() { return reinterpret_cast<char*>(bytes_.data()); }
    const char* chars() const { return reinterpret_cast<const char*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};
