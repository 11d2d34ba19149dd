/*
 * Reads token properties through one function-1 exchange and keeps the values of a fixed set of
 * ids in a per-token cache, so repeated reads of those ids reach the token only once.
 */
#include "SCToken.h"

#include "FunctionExchange.h"
#include "KVTokenErrors.h"

namespace {

constexpr uint16_t getPropertyFunction = 1;

}  // namespace

bool isCacheableProperty(uint8_t propertyId) {
    switch (propertyId) {
    case 1:
    case 2:
    case 4:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> SCToken::getProperty(uint8_t propertyId, std::chrono::milliseconds timeout) {
    // A hit returns without any exchange. Only cacheable ids are ever stored, so other ids are
    // read anew each time, and a read that throws stores nothing.
    const auto cached = propertyCache.find(propertyId);
    if (cached != propertyCache.end())
        return cached->second;
    std::vector<uint8_t> value = requestProperty(propertyId, timeout);
    if (isCacheableProperty(propertyId))
        propertyCache[propertyId] = value;
    return value;
}

std::vector<uint8_t> SCToken::requestProperty(uint8_t propertyId, std::chrono::milliseconds timeout) {
    FunctionMessage body;
    body.setFunctionId(getPropertyFunction);
    body.addProperty(propertyId);
    const std::string serial = getSerial();
    ByteBuffer buffer(128);
    SecureChannelMessage request;
    try {
        request = buildFunctionRequest(body, serial, buffer);
    } catch (const KVTokenErrors::Exception& e) {
        if (e.code == -5515)
            throw;
        throw ErrorException(-105);
    }
    const std::vector<uint8_t> reply = transmit(buffer.toVector(), timeout);
    if (reply.empty())
        throw ErrorException(-105);
    FunctionMessage answer;
    try {
        // The reply is checked against this request, the function id and the serial, so an answer
        // that does not match them becomes -105.
        answer = checkFunctionResponse(ByteBuffer::of(reply), request, getPropertyFunction, serial);
    } catch (const KVTokenErrors::Exception&) {
        throw ErrorException(-105);
    }
    if (answer.propertyCount() == 0)
        throw ErrorException(-104);
    return answer.getProperty(0).toVector();
}
