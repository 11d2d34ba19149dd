/*
 * Encodes and decodes the secure-channel frame, the function request and response bodies it
 * carries, and hex text for bytes. readMessage splits a frame into a WireMessage and reports the
 * first header check that fails, and writeMessage packs a WireMessage back into a frame. The
 * serial travels as three alphabet characters packed base 40 into two bytes, followed by a number
 * in three bytes.
 */
#include "SimWire.h"

#include <stdexcept>

namespace simtoken {

namespace {

// Each character's index here is its base-40 digit value in the serial prefix.
const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ =&%";

}  // namespace

ReadResult readMessage(const Bytes& b) {
    ReadResult result;
    WireMessage& m = result.message;
    // A frame shorter than 16 bytes (header, serial, nonce and at least one payload byte) is error
    // 4, and the message keeps its defaults.
    if (b.size() < 16) {
        result.error = 4;
        return result;
    }
    m.version = b[0] >> 4;
    // The header holds a 4-bit version, then a 6-bit type that spans the first two bytes, then a
    // 6-bit protection.
    m.type = ((b[0] & 0x0F) << 2) | (b[1] >> 6);
    m.protection = b[1] & 0x3F;
    const unsigned prefix = (b[2] << 8) | b[3];
    const unsigned suffix = (b[4] << 16) | (b[5] << 8) | b[6];
    // Prefix 0 gives "000". The suffix is zero-padded to seven digits, so serial bytes 00 00 12 D6
    // 87 read as 0001234567.
    m.serial = {alphabet[prefix / 1600 % 40], alphabet[prefix / 40 % 40], alphabet[prefix % 40]};
    std::string digits = std::to_string(suffix);
    m.serial += std::string(digits.size() < 7 ? 7 - digits.size() : 0, '0') + digits;
    m.nonce.assign(b.begin() + 7, b.begin() + 15);
    m.payload.assign(b.begin() + 15, b.end());
    // The fields are filled before the checks so that an error reply can still echo the nonce.
    // Version is checked before type, and type before protection.
    if (m.version != 0)
        result.error = 1;
    else if (m.type != 3)
        result.error = 2;
    else if (m.protection != 0)
        result.error = 3;
    return result;
}

Bytes writeMessage(const WireMessage& m) {
    // The serial must be 10 characters: three alphabet characters, then decimal text for
    // std::stoul, of which only the low 24 bits are written.
    if (m.serial.size() != 10)
        throw std::invalid_argument("serial of " + std::to_string(m.serial.size()) + " characters");
    unsigned prefix = 0;
    for (int i = 0; i < 3; ++i) {
        const auto index = alphabet.find(m.serial[i]);
        if (index == std::string::npos)
            throw std::invalid_argument("serial prefix " + m.serial);
        prefix = prefix * 40 + static_cast<unsigned>(index);
    }
    const unsigned long suffix = std::stoul(m.serial.substr(3));
    Bytes out{static_cast<uint8_t>((m.version << 4) | (m.type >> 2)),
              static_cast<uint8_t>(((m.type & 3) << 6) | m.protection),
              static_cast<uint8_t>(prefix >> 8),
              static_cast<uint8_t>(prefix),
              static_cast<uint8_t>(suffix >> 16),
              static_cast<uint8_t>(suffix >> 8),
              static_cast<uint8_t>(suffix)};
    // A shorter nonce is padded with zero bytes and a longer one is cut, so the frame always
    // carries eight nonce bytes.
    Bytes nonce = m.nonce;
    nonce.resize(8);
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), m.payload.begin(), m.payload.end());
    return out;
}

std::optional<FunctionRequest> readFunctionRequest(const Bytes& b) {
    // The body is 08, an id-length byte of 1 or 2, the big-endian id, then properties that each
    // carry a length. The list ends at a zero length or at the end of the body.
    if (b.size() < 3 || b[0] != 8 || (b[1] != 1 && b[1] != 2))
        return std::nullopt;
    FunctionRequest request;
    size_t at = 2;
    if (b.size() < at + b[1])
        return std::nullopt;
    request.functionId = b[1] == 1 ? b[at] : (b[at] << 8) | b[at + 1];
    at += b[1];
    while (at < b.size()) {
        size_t length = b[at++];
        // A length byte of 0x80 or more starts a two-byte 15-bit length: 81 2C gives 300.
        if (length >= 0x80) {
            if (at >= b.size())
                return std::nullopt;
            length = ((length & 0x7F) << 8) | b[at++];
        }
        if (length == 0)
            break;
        // A property that runs past the end of the body makes the whole request unreadable.
        if (b.size() - at < length)
            return std::nullopt;
        request.properties.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
        at += length;
    }
    return request;
}

Bytes writeFunctionResponse(int functionId, int status, const std::vector<Bytes>& properties) {
    // Id and status each take one byte after a length byte of 1 when below 256, and two big-endian
    // bytes after a 2 otherwise. For example, id 3, status 0 and property AB give 08 01 03 01 00
    // 01 AB 00.
    Bytes out{8};
    if (functionId < 256)
        out.insert(out.end(), {1, static_cast<uint8_t>(functionId)});
    else
        out.insert(out.end(), {2, static_cast<uint8_t>(functionId >> 8), static_cast<uint8_t>(functionId)});
    if (status < 256)
        out.insert(out.end(), {1, static_cast<uint8_t>(status)});
    else
        out.insert(out.end(), {2, static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)});
    for (const Bytes& property : properties) {
        // Property lengths mirror readFunctionRequest: a 200-byte property is preceded by 80 C8.
        if (property.size() < 0x80)
            out.push_back(static_cast<uint8_t>(property.size()));
        else
            out.insert(out.end(), {static_cast<uint8_t>(0x80 | (property.size() >> 8)),
                                   static_cast<uint8_t>(property.size())});
        out.insert(out.end(), property.begin(), property.end());
    }
    out.push_back(0);
    return out;
}

Bytes fromHex(const std::string& hex) {
    // Odd-length text throws, and each pair of characters is parsed as base 16.
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex text " + hex);
    Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const Bytes& bytes) {
    // Upper-case digits, two per byte, with no separators.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace simtoken
