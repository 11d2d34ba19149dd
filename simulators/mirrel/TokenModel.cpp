/*
 * Turns the symbol stream of (Num, Caps) bit pairs into a command payload and builds the token's
 * typed answer to it. CommandDecoder packs two bits per symbol into bytes until the low nibble of
 * the first byte says the payload is whole. replyFrame then checks the command CRC carried in that
 * byte's high nibble, picks the reply data, and frames it with start, status, CRC and end bytes.
 * typedFrame escapes the frame and hex-encodes it, and answerBits runs this whole path for a bit
 * string.
 */
#include "TokenModel.h"

#include <algorithm>
#include <map>

namespace mirrel_sim {

namespace {

constexpr std::uint8_t statusSuccessWithData = 0x02;
constexpr std::uint8_t statusCommandCrcError = 0x0C;

// The low nibble of the first byte sets the payload length in bytes. For example, 0x35 has nibble
// 5, so the decoder waits for 9 bytes; any nibble not listed, 0 among them, needs 2.
std::size_t payloadLength(std::uint8_t firstByte) {
    switch (firstByte & 0x0F) {
    case 3:
    case 6:
    case 7:
        return 5;
    case 4:
    case 8:
        return 7;
    case 5:
    case 13:
        return 9;
    default:
        return 2;
    }
}

// Reads two hex digits per byte; a trailing odd digit is not read.
Bytes fromHex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Looks up fixed reply data by the byte after the mode byte; an id not in the table yields no
// data.
Bytes tokenInfo(std::uint8_t id) {
    static const std::map<int, std::string> info{
        {2, "0102030405060708"}, {3, "4d6972656c000001"}, {4, "0123456789abcdef"}, {6, "00000000000003e8"},
        {9, "a5a5a5a5"},         {10, "1122334455667788"}, {11, "deadbeef"},        {12, "0000000000000258"},
    };
    const auto entry = info.find(id);
    return entry == info.end() ? Bytes() : fromHex(entry->second);
}

// The token's "cipher": the command data repeated to 8 bytes under a fixed key.
Bytes encrypt(const Bytes& data) {
    // Output is always 8 bytes: data byte i modulo the data length, XORed with key byte i. For
    // example, data d0 d1 d2 becomes d0 d1 d2 d0 d1 d2 d0 d1 under the key, and empty data yields
    // the key itself.
    static const std::uint8_t key[8] = {0x4D, 0x69, 0x72, 0x72, 0x65, 0x6C, 0x21, 0x5A};
    Bytes out(8, 0);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((data.empty() ? 0 : data[i % data.size()]) ^ key[i]);
    return out;
}

}  // namespace

// The first bit goes in before the second. Once the first bit completes the command, feedBit drops
// the second, which is how the fill bit is ignored.
bool CommandDecoder::feed(bool num, bool caps) {
    feedBit(num);
    feedBit(caps);
    return complete();
}

void CommandDecoder::feedBit(bool bit) {
    if (complete())
        return;
    if (ones == 7) {  // the stuffed "0"
        ones = 0;
        return;
    }
    ones = bit ? ones + 1 : 0;
    // Bits fill each byte from bit 0 upward, and a zero byte is appended on the first bit of each
    // byte.
    if (bitInByte == 0)
        bytes.push_back(0);
    if (bit)
        bytes.back() = static_cast<std::uint8_t>(bytes.back() | (1 << bitInByte));
    bitInByte = (bitInByte + 1) % 8;
}

bool CommandDecoder::complete() const {
    // The payload is complete only on a byte boundary, with enough bytes for the mode nibble, and
    // not while a stuffed bit is still owed. So a payload ending in seven 1 bits waits for that
    // bit before it completes.
    return !bytes.empty() && bitInByte == 0 && bytes.size() >= payloadLength(bytes[0]) && ones < 7;
}

std::uint16_t tokenCrc(const Bytes& bytes) {
    // Computes the CRC MSB first with polynomial 0x1021; an empty input returns the preset 0x1D0F.
    std::uint16_t crc = 0x1D0F;
    for (std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes replyFrame(const Bytes& received, const TokenFaults& faults) {
    Bytes payload = received;
    // The CRC is taken with the high nibble of the first byte cleared, because that nibble carries
    // the top four bits of this same CRC.
    payload[0] &= 0x0F;
    const std::uint16_t commandCrc = tokenCrc(payload);
    std::uint8_t status = statusSuccessWithData;
    Bytes data;
    // For example, a CRC of 0xA3F1 requires a first byte of the form 0xAx; any other byte gives
    // status 0x0C and no data.
    if ((received[0] >> 4) != (commandCrc >> 12))
        status = statusCommandCrcError;
    else if (payload[0] == 0)
        data = tokenInfo(payload[1]);
    else
        data = encrypt(Bytes(payload.begin() + 1, payload.end()));
    // A forced status replaces only a success, so a CRC error still shows. Data survives only for
    // 0x02 and 0x0E.
    if (faults.status >= 0 && status == statusSuccessWithData)
        status = static_cast<std::uint8_t>(faults.status);
    if (status != 0x02 && status != 0x0E)
        data.clear();

    // The frame is 0x01, command CRC high and low, status, data, a frame CRC over everything after
    // the 0x01, then 0x03. With 8 data bytes this makes 15 bytes.
    Bytes frame(4 + data.size());
    frame[0] = 0x01;
    frame[1] = static_cast<std::uint8_t>(commandCrc >> 8);
    frame[2] = static_cast<std::uint8_t>(commandCrc);
    frame[3] = status;
    std::copy(data.begin(), data.end(), frame.begin() + 4);
    std::uint16_t frameCrc = tokenCrc(Bytes(frame.begin() + 1, frame.end()));
    // Flipping the low bit makes the frame CRC mismatch.
    if (faults.wrongCrc)
        frameCrc ^= 1;
    frame.push_back(static_cast<std::uint8_t>(frameCrc >> 8));
    frame.push_back(static_cast<std::uint8_t>(frameCrc));
    frame.push_back(0x03);
    return frame;
}

std::string typedFrame(const Bytes& frame) {
    Bytes escaped;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
        // The start and end bytes are kept as they are. Any 0x01 to 0x03 between them becomes 0x02
        // followed by 0xFF minus the byte, so 0x03 becomes 02 FC and no marker value appears
        // inside.
        const bool inside = i > 0 && i + 1 < frame.size();
        if (inside && b >= 0x01 && b <= 0x03) {
            escaped.push_back(0x02);
            escaped.push_back(static_cast<std::uint8_t>(0xFF - b));
        } else {
            escaped.push_back(b);
        }
    }
    return hex(escaped);
}

std::string answerBits(const std::string& bits, const TokenFaults& faults) {
    CommandDecoder decoder;
    // One acknowledgement is typed for the wake-up, then one per bit pair, and a trailing odd
    // character is not read. If the command never completes, only acknowledgements come back; four
    // bits that leave it incomplete give AAA.
    std::string typed(1, ackCharacter);
    for (std::size_t i = 0; i + 1 < bits.size(); i += 2) {
        typed += ackCharacter;
        if (decoder.feed(bits[i] == '1', bits[i + 1] == '1'))
            return typed + typedFrame(replyFrame(decoder.payload(), faults));
    }
    return typed;
}

std::string hex(const Bytes& bytes) {
    // Digits are upper case, high nibble first.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

}  // namespace mirrel_sim
