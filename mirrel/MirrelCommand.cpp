/*
 * A constructor maps an id or a mode name to a payload whose first byte is 0 or the mode byte, and
 * build derives length, CRC and the signalled bits from it; commandBits mixes CRC bits into a
 * copy, reverses each byte's bit order and stuffs the result.
 */
#include "MirrelCommand.h"

#include <algorithm>
#include <map>

#include "Crc16.h"
#include "MirrelDriver.h"

namespace mirrel {

namespace {

const std::map<std::string, std::uint8_t>& modeBytes() {
    static const std::map<std::string, std::uint8_t> modes{
        {"encrypt8", 3},   {"encrypt12", 4},  {"encrypt16", 5}, {"encrypt8A", 6},
        {"encrypt8R", 7},  {"encrypt12R", 8}, {"decrypt16", 13}, {"getInfo", 13},
    };
    return modes;
}

bool isTokenInfoId(std::int32_t id) {
    static const std::int32_t ids[] = {2, 3, 4, 6, 9, 10, 11, 12};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

}  // namespace

std::string commandBits(const Bytes& payload, std::uint16_t crc) {
    Bytes copy = payload;
    if (!copy.empty())
        copy[0] = static_cast<std::uint8_t>((copy[0] & 0x0F) + ((crc >> 8) & 0xF0));
    std::string bits;
    for (std::uint8_t byte : copy) {
        std::string msbFirst = byteToBits(byte);
        bits.append(msbFirst.rbegin(), msbFirst.rend());
    }
    return stuffBits(bits);
}

std::string stuffBits(std::string bits) {
    // Searching again from q + 7 starts at the inserted "0", so fourteen ones become seven ones,
    // "0", seven ones, "0".
    for (std::size_t q = bits.find("1111111"); q != std::string::npos; q = bits.find("1111111", q + 7))
        bits.insert(q + 7, "0");
    if (bits.size() % 2)
        bits += '0';
    return bits;
}

MirrelCommand::MirrelCommand(std::int32_t commandId) {
    if (!isTokenInfoId(commandId))
        throw MirrelDriver::GetTokenCommandException();
    build({0x00, static_cast<std::uint8_t>(commandId)});
}

MirrelCommand::MirrelCommand(const std::string& name, const Bytes& data) {
    const auto mode = modeBytes().find(name);
    if (mode == modeBytes().end())
        throw MirrelDriver::GetDynCommandException();
    Bytes payload(1 + data.size(), mode->second);
    std::copy(data.begin(), data.end(), payload.begin() + 1);
    build(payload);
}

void MirrelCommand::build(const Bytes& payload) {
    length = static_cast<std::int32_t>(payload.size());
    // The CRC covers the unaltered payload; only the copy inside commandBits gets the nibble.
    const std::uint16_t sum = crc16(payload);
    crc = sum;
    bits = commandBits(payload, sum);
}

}  // namespace mirrel
